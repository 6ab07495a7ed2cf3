// The zero-copy video path: crop arithmetic, the conversion key, descriptor ownership with
// real descriptors, and (on a device that offers dma-buf import) a real import.
#include "gpu_fixture.h"
#include "media/media_engine.h"

#include <fcntl.h>
#include <linux/udmabuf.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gmock/gmock.h>

#include <cstring>

namespace lumetra {
namespace {

using ::testing::HasSubstr;

// Follows a decoded DRM frame from crop and format choice, through ownership of its file
// descriptor, to a real import on the GPU. The first groups call functions that need no device.
// The DmabufTest cases run on GpuTest's device, where the fallback case and the import case skip
// on opposite answers from dmabufEnabled(). makeMemfd supplies real descriptors, and isOpen asks
// the kernel about the number, so closing is observed directly. That answer is meaningful only
// while nothing else has been opened under the same number.
bool isOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// The caller owns the descriptor. Sealing has to be allowed at creation, because makeNv12Dmabuf
// adds a seal later and the kernel refuses that on a memfd made without the flag.
int makeMemfd() {
    const int fd = memfd_create("lumetra-test-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    EXPECT_GE(fd, 0);
    return fd;
}

// The crop entries are the amounts cut from the left, top, right and bottom edges, in that order.
struct CropCase {
    const char* name;
    int width, height;
    int crop[4];
    float scaleX, scaleY, aspect;
};

void PrintTo(const CropCase& c, std::ostream* os) { *os << c.name; }

class CropTest : public ::testing::TestWithParam<CropCase> {};

TEST_P(CropTest, VisibleAreaFromTheTopLeft) {
    const CropCase& c = GetParam();
    const DrmVisibleArea area = drmVisibleArea(c.width, c.height, c.crop);
    EXPECT_NEAR(area.uvScaleX, c.scaleX, 1e-5);
    EXPECT_NEAR(area.uvScaleY, c.scaleY, 1e-5);
    EXPECT_NEAR(area.aspect, c.aspect, 1e-5);
}

// Bottom8 keeps 1080 of 1088 rows: scale 1080 / 1088 = 0.99264706 and aspect 1920 / 1080. When the
// crops leave nothing, as with 600 + 488 = 1088 rows or 700 + 600 > 1280 columns, they are ignored
// on that axis and the full frame is shown, which also avoids an aspect with a zero side.
INSTANTIATE_TEST_SUITE_P(
    Crops, CropTest,
    ::testing::Values(
        CropCase{"Bottom8", 1920, 1088, {0, 0, 0, 8}, 1.0f, 0.99264706f, 1.7777778f},
        CropCase{"None", 1920, 1080, {0, 0, 0, 0}, 1.0f, 1.0f, 1.7777778f},
        CropCase{"TopAndBottomLeaveNoRows", 1920, 1088, {0, 600, 0, 488}, 1.0f, 1.0f, 1.7647059f},
        CropCase{"BottomPastTheFrame", 1920, 1088, {0, 0, 0, 2000}, 1.0f, 1.0f, 1.7647059f},
        CropCase{"Right16", 1280, 720, {0, 0, 16, 0}, 0.9875f, 1.0f, 1.7555555f},
        CropCase{"LeftAndRightPastTheFrame", 1280, 720, {700, 0, 600, 0}, 1.0f, 1.0f, 1.7777778f}),
    [](const ::testing::TestParamInfo<CropCase>& info) { return std::string(info.param.name); });

TEST(YcbcrChoice, FormatFollowsTheFourcc) {
    EXPECT_EQ(ycbcrFormatFor(0x3231564E /* NV12 */), VK_FORMAT_G8_B8R8_2PLANE_420_UNORM);
    EXPECT_EQ(ycbcrFormatFor(0x30313050 /* P010 */),
              VK_FORMAT_G10X6_B10X6R10X6_2PLANE_420_UNORM_3PACK16);
}

// The grouping matches the one expected of videoColorFor, so a stream keeps the same colour matrix
// whether it plays through the software path or the zero-copy one.
TEST(YcbcrChoice, ModelFollowsTheColourSpace) {
    EXPECT_EQ(ycbcrModelFor(9), VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_2020);
    EXPECT_EQ(ycbcrModelFor(5), VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601);
    EXPECT_EQ(ycbcrModelFor(6), VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_601);
    for (int other : {1, 2, 10}) {
        EXPECT_EQ(ycbcrModelFor(other), VK_SAMPLER_YCBCR_MODEL_CONVERSION_YCBCR_709);
    }
}

// A conversion is baked into its sampler and pipeline, so a change of format, colour space or
// range each needs a new one. A default key must differ from a real one, or the first frame would
// find nothing built.
TEST(YcbcrChoice, AnyPropertyOfTheKeyDecidesARebuild) {
    const YcbcrKey nv12{0x3231564E, 1, false};
    EXPECT_EQ(nv12, (YcbcrKey{0x3231564E, 1, false}));
    EXPECT_NE(nv12, (YcbcrKey{0x30313050, 1, false}));  // 8-bit to P010
    EXPECT_NE(nv12, (YcbcrKey{0x3231564E, 9, false}));
    EXPECT_NE(nv12, (YcbcrKey{0x3231564E, 1, true}));
    EXPECT_NE(YcbcrKey{}, nv12);  // nothing built yet
}

TEST(DrmDescriptors, FinishClosesUnlessTheDriverTookIt) {
    DrmVideoFrame frame;
    frame.fd = makeMemfd();
    const int kept = frame.fd;
    finishDescriptor(frame, true);
    EXPECT_EQ(frame.fd, -1);
    EXPECT_TRUE(isOpen(kept));  // the driver's now: not ours to close
    // No driver really took this descriptor, so the test closes it itself to avoid a leak.
    close(kept);

    frame.fd = makeMemfd();
    const int dropped = frame.fd;
    finishDescriptor(frame, false);
    EXPECT_EQ(frame.fd, -1);
    EXPECT_FALSE(isOpen(dropped));
    finishDescriptor(frame, false);  // nothing left: no second close
    EXPECT_EQ(frame.fd, -1);
}

TEST(DrmDescriptors, WithoutDmabufEveryFrameIsClosedOnce) {
    VulkanRenderer renderer;  // no device: not dma-buf capable
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    // The list is built once before the loop, so all three descriptors are open together and have
    // different numbers. The pipe ends show that closing does not depend on the descriptor being a
    // memfd.
    for (int fd : {makeMemfd(), pipeFds[0], pipeFds[1]}) {
        DrmVideoFrame frame;
        frame.fd = fd;
        frame.width = 64;
        frame.height = 36;
        auto decoderFrame = std::make_shared<int>(1);
        frame.keepAlive = decoderFrame;
        renderer.updateVideoDmabuf(frame);
        EXPECT_EQ(frame.fd, -1);
        EXPECT_FALSE(isOpen(fd));
        // The two references are decoderFrame and frame.keepAlive; a third would mean the renderer
        // had stored the frame.
        EXPECT_EQ(decoderFrame.use_count(), 2);  // the renderer kept no reference
    }
    EXPECT_FALSE(renderer.hasVideo());
    DrmVideoFrame none;
    renderer.updateVideoDmabuf(none);
    EXPECT_EQ(none.fd, -1);
    renderer.releaseVideoFrame();  // holds nothing: nothing to wait for
}

class DmabufTest : public GpuTest {
protected:
    DmabufTest() : GpuTest(true) {}
};

TEST_F(DmabufTest, DeviceWithoutImportClosesFramesAndPlaysSoftware) {
    if (dmabufEnabled()) GTEST_SKIP() << "this device imports dma-bufs";
    ASSERT_TRUE(createTargets({{64, 64}}));
    DrmVideoFrame frame;
    frame.fd = makeMemfd();
    const int fd = frame.fd;
    renderer().updateVideoDmabuf(frame);
    EXPECT_FALSE(isOpen(fd));
    EXPECT_FALSE(renderer().hasVideo());
    // Luma 235 with chroma 128 is limited-range white: (235 - 16) * 255 / 219 = 255. The chroma
    // plane has half the rows but the same bytes per row, since each of its 32 texels is a Cb and
    // Cr pair.
    const std::vector<uint8_t> y(64 * 36, 235), uv(64 * 18, 128);
    renderer().updateVideoTexture(64, 36, y.data(), uv.data(), 1, false);
    EXPECT_GT(pixel(renderEye(0, straightView()), 0, 32, 32).g, 250);
}

// The zero-copy shaders against the layouts the zero-copy pipelines use: one sampled image
// at binding 0 and the quad or sphere push block (none for the resolve pass).
TEST_F(DmabufTest, ZeroCopyShadersMatchTheirLayouts) {
    ASSERT_TRUE(createTargets({{32, 32}}));
    const VkDevice device = renderer().device();
    VkDescriptorSetLayoutBinding binding{};
    binding.descriptorType = VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER;
    binding.descriptorCount = 1;
    binding.stageFlags = VK_SHADER_STAGE_FRAGMENT_BIT;
    VkDescriptorSetLayoutCreateInfo setInfo{};
    setInfo.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    setInfo.bindingCount = 1;
    setInfo.pBindings = &binding;
    VkDescriptorSetLayout setLayout = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateDescriptorSetLayout(device, &setInfo, nullptr, &setLayout), VK_SUCCESS);

    // The sphere block fills all 128 bytes that Vulkan guarantees for push constants, so growing
    // it would fail on devices offering just the minimum.
    struct Case {
        const char* vert;
        const char* frag;
        uint32_t pushBytes;
        bool ownPass;
    };
    VkAttachmentDescription target{};
    // A pipeline has to be compatible with its pass in format and sample count; the load
    // operations and layouts don't affect that.
    target.format = VK_FORMAT_R8G8B8A8_UNORM;
    target.samples = VK_SAMPLE_COUNT_1_BIT;
    target.loadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    target.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    target.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    const VkAttachmentReference ref{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL};
    VkSubpassDescription subpass{};
    subpass.colorAttachmentCount = 1;
    subpass.pColorAttachments = &ref;
    VkRenderPassCreateInfo passInfo{};
    passInfo.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    passInfo.attachmentCount = 1;
    passInfo.pAttachments = &target;
    passInfo.subpassCount = 1;
    passInfo.pSubpasses = &subpass;
    VkRenderPass resolvePass = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateRenderPass(device, &passInfo, nullptr, &resolvePass), VK_SUCCESS);
    for (const Case& c : {Case{"quad.vert.spv", "video_quad.frag.spv", 112, false},
                          Case{"sphere.vert.spv", "video_sphere.frag.spv", 128, false},
                          Case{"resolve.vert.spv", "resolve.frag.spv", 0, true}}) {
        const VkPushConstantRange push{VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0,
                                       c.pushBytes};
        VkPipelineLayoutCreateInfo layoutInfo{};
        layoutInfo.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
        layoutInfo.setLayoutCount = 1;
        layoutInfo.pSetLayouts = &setLayout;
        // Vulkan forbids a push constant range of size 0, so the resolve case leaves the range out
        // by count and the pointer is then ignored.
        layoutInfo.pushConstantRangeCount = c.pushBytes > 0 ? 1 : 0;
        layoutInfo.pPushConstantRanges = &push;
        VkPipelineLayout layout = VK_NULL_HANDLE;
        ASSERT_EQ(vkCreatePipelineLayout(device, &layoutInfo, nullptr, &layout), VK_SUCCESS);
        VkPipeline pipeline = VK_NULL_HANDLE;
        // EXPECT rather than ASSERT lets a failed build still reach the destroy calls, which
        // accept a null handle.
        EXPECT_TRUE(peer().buildPipeline(c.vert, c.frag, layout, pipeline,
                                         c.ownPass ? resolvePass : VK_NULL_HANDLE))
            << c.frag;
        vkDestroyPipeline(device, pipeline, nullptr);
        vkDestroyPipelineLayout(device, layout, nullptr);
    }
    vkDestroyRenderPass(device, resolvePass, nullptr);
    vkDestroyDescriptorSetLayout(device, setLayout, nullptr);
}

// An NV12 picture in a dma-buf made from a memfd, or -1 with the reason in `why`.
int makeNv12Dmabuf(int width, int height, uint8_t luma, std::string& why) {
    const int device = open("/dev/udmabuf", O_RDWR | O_CLOEXEC);
    if (device < 0) {
        why = "no /dev/udmabuf to make a dma-buf from";
        return -1;
    }
    // udmabuf takes only whole pages, so the size is rounded up to a multiple of 4096. A 64 x 48
    // picture needs 64 * 48 * 3 / 2 = 4608 bytes and gets 8192.
    const size_t size = (static_cast<size_t>(width) * height * 3 / 2 + 4095) & ~size_t{4095};
    const int memfd = makeMemfd();
    EXPECT_EQ(ftruncate(memfd, static_cast<off_t>(size)), 0);
    void* bytes = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memfd, 0);
    // Everything is first set to 128, neutral chroma, and then the luma plane at the start is
    // overwritten. The reverse order would wipe the luma.
    std::memset(bytes, 128, size);
    std::memset(bytes, luma, static_cast<size_t>(width) * height);
    munmap(bytes, size);
    // The driver refuses a memfd that could still shrink, since its pages would vanish under the
    // dma-buf.
    fcntl(memfd, F_ADD_SEALS, F_SEAL_SHRINK);
    udmabuf_create create{};
    create.memfd = static_cast<uint32_t>(memfd);
    create.flags = UDMABUF_FLAGS_CLOEXEC;
    create.size = size;
    const int dmabuf = ioctl(device, UDMABUF_CREATE, &create);
    // The dma-buf keeps its own hold on the pages, so both helper descriptors can go whether or
    // not the ioctl succeeded.
    close(memfd);
    close(device);
    if (dmabuf < 0) why = "UDMABUF_CREATE failed";
    return dmabuf;
}

TEST_F(DmabufTest, ImportsResolvesAndReleasesAPicture) {
    if (!dmabufEnabled()) {
        GTEST_SKIP() << "device lacks VK_EXT_external_memory_dma_buf, "
                        "VK_EXT_image_drm_format_modifier or VK_KHR_external_memory_fd";
    }
    ASSERT_TRUE(createTargets({{64, 64}}));
    std::string why;
    DrmVideoFrame frame;
    frame.width = 64;
    frame.height = 48;
    frame.fd = makeNv12Dmabuf(frame.width, frame.height, 235, why);
    if (frame.fd < 0) GTEST_SKIP() << why;
    frame.fourcc = 0x3231564E;  // NV12, linear
    frame.modifier = 0;
    // Chroma starts after 64 * 48 = 3072 luma bytes. Its pitch equals the luma pitch because 32
    // texels of two bytes also make 64.
    frame.offset[1] = frame.width * frame.height;
    frame.pitch[0] = frame.pitch[1] = frame.width;
    frame.crop[3] = 12;  // 64 x 36 visible
    auto decoderFrame = std::make_shared<int>(1);
    frame.keepAlive = decoderFrame;

    ::testing::internal::CaptureStderr();
    renderer().updateVideoDmabuf(frame);
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(log,
                HasSubstr("ycbcr video pipeline ready (fourcc 0x3231564e, cs 1, narrow range)"));
    EXPECT_EQ(frame.fd, -1);
    ASSERT_TRUE(peer().usingDmabuf());
    // 36 of the 48 rows are visible, and 36 / 48 = 0.75.
    EXPECT_NEAR(peer().drmUvScaleY(), 0.75f, 1e-6);
    EXPECT_EQ(decoderFrame.use_count(), 2);  // held until the next picture or a release
    EXPECT_GT(pixel(renderEye(0, straightView()), 0, 32, 32).g, 250);

    renderer().releaseVideoFrame();
    // Only the test's own reference is left, so the update moved keepAlive out of the frame into
    // the renderer instead of copying it.
    EXPECT_EQ(decoderFrame.use_count(), 1);
    EXPECT_TRUE(renderer().hasVideo());  // the resolved picture stays on screen
}

}  // namespace
}  // namespace lumetra
