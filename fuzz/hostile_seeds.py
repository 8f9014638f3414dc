#!/usr/bin/env python3
"""Writes the hostile inputs that once broke a target into its corpus folder.

usage: hostile_seeds.py NAME FOLDER   (NAME: asset_package, gltf or picture)

asset_package: ZIP packages; gltf: the documents inside them; picture: the large plain picture they use.
- deep_extras: glTF JSON nested 300,000 arrays deep under "extras" (overflowed the glTF reader's stack);
- picture_copies: 100 images on the bytes of one plain picture, a texture each (decoded 100 times);
- shared_buffer: 100 primitives drawing one buffer of zero positions (copied 100 times).
"""
import io
import json
import struct
import sys
import zipfile
import zlib


def plain_png(side):
    row = b"\0" + b"\x80" * (side * 4)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", side, side, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(row * side, 9)) + chunk(b"IEND", b""))


def glb(document, binary):
    text = json.dumps(document).encode()
    text += b" " * (-len(text) % 4)
    binary += b"\0" * (-len(binary) % 4)
    body = struct.pack("<II", len(text), 0x4E4F534A) + text + struct.pack("<II", len(binary), 0x004E4942) + binary
    return b"glTF" + struct.pack("<II", 2, 12 + len(body)) + body


def deep_extras():
    depth = 300000
    return ("Model.gltf", ('{"asset": {"version": "2.0", "extras": ' + "[" * depth + "]" * depth + "}}").encode())


def picture_copies(side):
    png = plain_png(side)
    document = {
        "asset": {"version": "2.0"},
        "images": [{"bufferView": 0, "mimeType": "image/png"}] * 100,
        "textures": [{"source": i} for i in range(100)],
        "materials": [{"pbrMetallicRoughness": {"baseColorTexture": {"index": 0}}}],
        "bufferViews": [{"buffer": 0, "byteLength": len(png)}],
        "buffers": [{"byteLength": len(png) + (-len(png) % 4)}],
    }
    return ("Model.glb", glb(document, png))


def shared_buffer(vertices):
    data = bytes(vertices * 12)
    document = {
        "asset": {"version": "2.0"},
        "meshes": [{"primitives": [{"attributes": {"POSITION": 0}}] * 100}],
        "accessors": [{"bufferView": 0, "componentType": 5126, "count": vertices, "type": "VEC3",
                       "min": [0, 0, 0], "max": [0, 0, 0]}],
        "bufferViews": [{"buffer": 0, "byteLength": len(data)}],
        "buffers": [{"byteLength": len(data)}],
    }
    return ("Model.glb", glb(document, data))


def main():
    name, folder = sys.argv[1], sys.argv[2]
    if name == "picture":
        with open(f"{folder}/hostile-plain-4096.png", "wb") as file:
            file.write(plain_png(4096))
        return
    # Sized for the fuzz targets' limits (512-pixel texture sides, 8 MiB unpacked, 8 MiB of copies).
    documents = {"deep_extras": deep_extras(), "picture_copies": picture_copies(512),
                 "shared_buffer": shared_buffer(65535)}
    for stem, (entry, data) in documents.items():
        if name == "asset_package":
            out = io.BytesIO()
            with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
                archive.writestr(entry, data)
            data = out.getvalue()
            entry = "package.zip"
        with open(f"{folder}/hostile-{stem}-{entry}", "wb") as file:
            file.write(data)


if __name__ == "__main__":
    main()
