# Compiles the GLSL sources in this folder to SPIR-V files in ${LUMETRA_SHADER_BUILD_DIR},
# the build tree's shader folder that the renderer searches last. Target: lumetra_shaders.
find_program(GLSLANG_VALIDATOR glslangValidator REQUIRED)

set(LUMETRA_SHADER_BUILD_DIR ${PROJECT_BINARY_DIR}/shaders)
set(_shader_src ${PROJECT_SOURCE_DIR}/shaders)
set(_shader_sources
  quad.vert quad.frag video_quad.frag
  sphere.vert sphere.frag video_sphere.frag
  ui.vert ui.frag
  resolve.vert resolve.frag)

set(_shader_outputs)
foreach(_shader IN LISTS _shader_sources)
  set(_out ${LUMETRA_SHADER_BUILD_DIR}/${_shader}.spv)
  add_custom_command(
    OUTPUT ${_out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${LUMETRA_SHADER_BUILD_DIR}
    COMMAND ${GLSLANG_VALIDATOR} --target-env vulkan1.1 --quiet
            --depfile ${_out}.d -o ${_out} ${_shader_src}/${_shader}
    DEPENDS ${_shader_src}/${_shader}
    DEPFILE ${_out}.d
    COMMENT "Compiling shader ${_shader}"
    VERBATIM)
  list(APPEND _shader_outputs ${_out})
endforeach()

add_custom_target(lumetra_shaders ALL DEPENDS ${_shader_outputs})
