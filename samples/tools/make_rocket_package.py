#!/usr/bin/env python3
"""Makes the sample model package samples/content/assets/rocket: a ZIP archive holding rocket.glb, a
small rocket (body, nose cone and three fins, a few hundred triangles) with one painted texture.

The package is named without an extension because the viewer takes the asset's name from the last
piece of the package's link. Run from anywhere; it writes next to this script's samples folder."""

import json
import math
import os
import struct
import zipfile
import zlib

SEGMENTS = 24
RINGS = 6
HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "content", "assets", "rocket")


def png(width, height, pixel):
    rows = b"".join(b"\x00" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b"")


def texture_pixel(x, y):
    # White hull with a red band, a blue window, and a red nose (top rows).
    if y < 12:
        return (210, 40, 40, 255)
    if 28 <= y < 34:
        return (200, 30, 30, 255)
    if 16 <= y < 24 and 20 <= x < 28:
        return (60, 120, 220, 255)
    shade = 235 - (x % 16)
    return (shade, shade, shade + 10 if shade < 245 else 255, 255)


class Mesh:
    def __init__(self):
        self.positions, self.normals, self.uvs, self.indices = [], [], [], []

    def vertex(self, p, n, uv):
        self.positions.append(p)
        self.normals.append(n)
        self.uvs.append(uv)
        return len(self.positions) - 1


def body():
    mesh = Mesh()
    radius, height = 0.2, 1.0
    for ring in range(RINGS + 1):
        y = height * ring / RINGS
        for s in range(SEGMENTS + 1):
            a = 2 * math.pi * s / SEGMENTS
            mesh.vertex((radius * math.cos(a), y, radius * math.sin(a)), (math.cos(a), 0, math.sin(a)),
                        (s / SEGMENTS, 0.25 + 0.75 * (1 - ring / RINGS)))
    for ring in range(RINGS):
        for s in range(SEGMENTS):
            a = ring * (SEGMENTS + 1) + s
            b = a + SEGMENTS + 1
            mesh.indices += [a, b, a + 1, a + 1, b, b + 1]
    return mesh


def nose():
    mesh = Mesh()
    radius, height = 0.2, 0.45
    slope = math.atan2(radius, height)
    for s in range(SEGMENTS):
        a0 = 2 * math.pi * s / SEGMENTS
        a1 = 2 * math.pi * (s + 1) / SEGMENTS
        am = (a0 + a1) / 2
        n = lambda a: (math.cos(a) * math.cos(slope), math.sin(slope), math.sin(a) * math.cos(slope))
        i0 = mesh.vertex((radius * math.cos(a0), 0, radius * math.sin(a0)), n(a0), (s / SEGMENTS, 0.18))
        i1 = mesh.vertex((radius * math.cos(a1), 0, radius * math.sin(a1)), n(a1), ((s + 1) / SEGMENTS, 0.18))
        tip = mesh.vertex((0, height, 0), n(am), ((s + 0.5) / SEGMENTS, 0.0))
        mesh.indices += [i0, tip, i1]
    return mesh


def fins():
    mesh = Mesh()
    for k in range(3):
        a = 2 * math.pi * k / 3
        c, s = math.cos(a), math.sin(a)
        outline = [(0.2, 0.0), (0.45, -0.05), (0.45, 0.1), (0.2, 0.35)]
        for side, sign in ((0, 1), (1, -1)):
            normal = (-s * sign, 0, c * sign)
            ids = [mesh.vertex((r * c + sign * 0.01 * -s, y, r * s + sign * 0.01 * c), normal, (0.9, 0.05))
                   for r, y in outline]
            tris = [(0, 1, 2), (0, 2, 3)] if side == 0 else [(0, 2, 1), (0, 3, 2)]
            for t in tris:
                mesh.indices += [ids[i] for i in t]
    return mesh


def main():
    meshes = [("Body", body()), ("Nose", nose()), ("Fins", fins())]
    binary = bytearray()
    views, accessors, gltf_meshes = [], [], []

    def add_view(data):
        while len(binary) % 4:
            binary.append(0)
        views.append({"buffer": 0, "byteOffset": len(binary), "byteLength": len(data)})
        binary.extend(data)
        return len(views) - 1

    for name, mesh in meshes:
        count = len(mesh.positions)
        pos = add_view(b"".join(struct.pack("<3f", *p) for p in mesh.positions))
        nor = add_view(b"".join(struct.pack("<3f", *n) for n in mesh.normals))
        uv = add_view(b"".join(struct.pack("<2f", *t) for t in mesh.uvs))
        ind = add_view(b"".join(struct.pack("<H", i) for i in mesh.indices))
        lo = [min(p[i] for p in mesh.positions) for i in range(3)]
        hi = [max(p[i] for p in mesh.positions) for i in range(3)]
        first = len(accessors)
        accessors += [
            {"bufferView": pos, "componentType": 5126, "count": count, "type": "VEC3", "min": lo, "max": hi},
            {"bufferView": nor, "componentType": 5126, "count": count, "type": "VEC3"},
            {"bufferView": uv, "componentType": 5126, "count": count, "type": "VEC2"},
            {"bufferView": ind, "componentType": 5123, "count": len(mesh.indices), "type": "SCALAR"},
        ]
        gltf_meshes.append({"name": name, "primitives": [{
            "attributes": {"POSITION": first, "NORMAL": first + 1, "TEXCOORD_0": first + 2},
            "indices": first + 3, "material": 0}]})
    image_view = add_view(png(64, 64, texture_pixel))
    while len(binary) % 4:
        binary.append(0)

    document = {
        "asset": {"version": "2.0", "generator": "samples/tools/make_rocket_package.py"},
        "scene": 0,
        "scenes": [{"nodes": [0]}],
        "nodes": [
            {"name": "Rocket", "children": [1, 2, 3]},
            {"name": "Body", "mesh": 0},
            {"name": "Nose", "mesh": 1, "translation": [0, 1.0, 0]},
            {"name": "Fins", "mesh": 2},
        ],
        "meshes": gltf_meshes,
        "materials": [{"name": "Paint", "pbrMetallicRoughness": {
            "baseColorTexture": {"index": 0}, "metallicFactor": 0.1, "roughnessFactor": 0.6}, "doubleSided": True}],
        "textures": [{"source": 0}],
        "images": [{"name": "paint", "bufferView": image_view, "mimeType": "image/png"}],
        "accessors": accessors,
        "bufferViews": views,
        "buffers": [{"byteLength": len(binary)}],
    }
    text = json.dumps(document, separators=(",", ":")).encode()
    text += b" " * (-len(text) % 4)
    glb = struct.pack("<4sII", b"glTF", 2, 12 + 8 + len(text) + 8 + len(binary))
    glb += struct.pack("<I4s", len(text), b"JSON") + text + struct.pack("<I4s", len(binary), b"BIN\x00") + bytes(binary)

    os.makedirs(os.path.dirname(OUT), exist_ok=True)
    with zipfile.ZipFile(OUT, "w", zipfile.ZIP_DEFLATED) as archive:
        info = zipfile.ZipInfo("rocket.glb", date_time=(2026, 1, 1, 0, 0, 0))
        info.compress_type = zipfile.ZIP_DEFLATED
        archive.writestr(info, glb)
    triangles = sum(len(m.indices) // 3 for _, m in meshes)
    print(f"{OUT}: {triangles} triangles, {len(glb)} bytes of glTF")


if __name__ == "__main__":
    main()
