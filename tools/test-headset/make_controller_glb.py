#!/usr/bin/env python3
"""Writes the test headset's controller model: a small binary glTF 2.0 file.

Three boxes: the grey, textured body (node "controller") with two animatable children,
the red "trigger" below its front and the blue "thumbstick" on top. Each box has
positions, normals, texture coordinates and 16-bit indices; the body's base colour
comes from an embedded 2x2 PNG texture. Usage: make_controller_glb.py OUT.glb
"""

import json
import struct
import sys
import zlib

# (name, centre, size, base colour, textured); the first part is the parent of the others
PARTS = [
    ("controller", (0.0, 0.0, 0.03), (0.04, 0.03, 0.12), (1.0, 1.0, 1.0, 1.0), True),
    ("trigger", (0.0, -0.025, -0.02), (0.02, 0.02, 0.02), (0.9, 0.1, 0.1, 1.0), False),
    ("thumbstick", (0.0, 0.02, 0.0), (0.015, 0.02, 0.015), (0.1, 0.2, 0.9, 1.0), False),
]

# Outward normal and the two in-plane axes of each box face.
FACES = [
    ((1, 0, 0), (0, 0, -1), (0, 1, 0)),
    ((-1, 0, 0), (0, 0, 1), (0, 1, 0)),
    ((0, 1, 0), (1, 0, 0), (0, 0, -1)),
    ((0, -1, 0), (1, 0, 0), (0, 0, 1)),
    ((0, 0, 1), (1, 0, 0), (0, 1, 0)),
    ((0, 0, -1), (-1, 0, 0), (0, 1, 0)),
]


def box(size):
    """Vertices (position, normal, uv) and counter-clockwise triangles of a box at the origin."""
    vertices, indices = [], []
    half = [s / 2 for s in size]
    for normal, u_axis, v_axis in FACES:
        base = len(vertices)
        for u, v in ((-1, -1), (1, -1), (1, 1), (-1, 1)):
            position = [half[i] * (normal[i] + u * u_axis[i] + v * v_axis[i]) for i in range(3)]
            vertices.append((position, normal, ((u + 1) / 2, (1 - v) / 2)))
        indices += [base, base + 1, base + 2, base, base + 2, base + 3]
    return vertices, indices


def png_2x2(pixels):
    """An RGBA PNG of 2x2 pixels given row by row."""
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\x00" + bytes(sum(row, ())) for row in pixels)
    header = struct.pack(">IIBBBBB", 2, 2, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


class Binary:
    """The BIN chunk, with one buffer view per added blob (each 4-byte aligned)."""

    def __init__(self):
        self.data = bytearray()
        self.views = []

    def add(self, blob, target=None):
        while len(self.data) % 4:
            self.data.append(0)
        view = {"buffer": 0, "byteOffset": len(self.data), "byteLength": len(blob)}
        if target:
            view["target"] = target
        self.views.append(view)
        self.data += blob
        return len(self.views) - 1


def build():
    binary = Binary()
    accessors, meshes, materials, nodes = [], [], [], []
    for index, (name, centre, size, colour, textured) in enumerate(PARTS):
        vertices, indices = box(size)
        floats = b"".join(struct.pack("<8f", *p, *n, *uv) for p, n, uv in vertices)
        view = binary.add(floats, 34962)
        binary.views[view]["byteStride"] = 32
        first = len(accessors)
        xs = [[v[0][i] for v in vertices] for i in range(3)]
        accessors.append({"bufferView": view, "byteOffset": 0, "componentType": 5126, "count": len(vertices),
                          "type": "VEC3", "min": [min(a) for a in xs], "max": [max(a) for a in xs]})
        accessors.append({"bufferView": view, "byteOffset": 12, "componentType": 5126, "count": len(vertices),
                          "type": "VEC3"})
        accessors.append({"bufferView": view, "byteOffset": 24, "componentType": 5126, "count": len(vertices),
                          "type": "VEC2"})
        accessors.append({"bufferView": binary.add(struct.pack("<%dH" % len(indices), *indices), 34963),
                          "componentType": 5123, "count": len(indices), "type": "SCALAR"})
        material = {"name": name, "pbrMetallicRoughness": {"baseColorFactor": list(colour), "metallicFactor": 0.0}}
        if textured:
            material["pbrMetallicRoughness"]["baseColorTexture"] = {"index": 0}
        materials.append(material)
        meshes.append({"name": name, "primitives": [{
            "attributes": {"POSITION": first, "NORMAL": first + 1, "TEXCOORD_0": first + 2},
            "indices": first + 3, "material": index}]})
        nodes.append({"name": name, "mesh": index, "translation": list(centre)})
    nodes[0]["children"] = list(range(1, len(PARTS)))
    for child in nodes[1:]:  # children sit relative to the body's centre
        child["translation"] = [c - b for c, b in zip(child["translation"], nodes[0]["translation"])]

    grey, light = (128, 128, 128, 255), (200, 200, 200, 255)
    image_view = binary.add(png_2x2([(grey, light), (light, grey)]))
    document = {
        "asset": {"version": "2.0", "generator": "lumetra test headset"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": nodes,
        "meshes": meshes,
        "materials": materials,
        "accessors": accessors,
        "bufferViews": binary.views,
        "buffers": [{"byteLength": len(binary.data)}],
        "images": [{"bufferView": image_view, "mimeType": "image/png"}],
        "samplers": [{"magFilter": 9728, "minFilter": 9728}],
        "textures": [{"sampler": 0, "source": 0}],
    }
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    data = bytes(binary.data) + b"\x00" * (-len(binary.data) % 4)
    total = 12 + 8 + len(text) + 8 + len(data)
    return (struct.pack("<4sII", b"glTF", 2, total) + struct.pack("<I4s", len(text), b"JSON") + text +
            struct.pack("<I4s", len(data), b"BIN\x00") + data)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_controller_glb.py OUT.glb")
    with open(sys.argv[1], "wb") as out:
        out.write(build())


if __name__ == "__main__":
    main()
