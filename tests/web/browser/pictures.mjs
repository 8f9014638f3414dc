// Pictures for the browser tests: the camera clip (a marker on a grey table, warped to known corners and
// written as .y4m by ffmpeg), plain-colour pictures, and reading back the PNG screenshots.

import { execFileSync, spawn } from 'node:child_process';
import { once } from 'node:events';
import zlib from 'node:zlib';

export const kTableGrey = [120, 120, 120];
// The camera clip's picture size, and where the marker's top-left, top-right, bottom-right and bottom-left
// corners lie in it.
export const kCamera = { width: 640, height: 480 };
export const kMarkerOnTable = [[190, 110], [450, 120], [470, 380], [170, 370]];
// The colour the tests give a row's picture or video, and points of the camera picture it covers once
// drawn on the marker (its middle and two about it).
export const kMagenta = [255, 0, 255];
export const kOnPicture = [[320, 245], [260, 205], [380, 285]];
// Table beside the marker, in the camera picture.
export const kOnTable = [[40, 240], [600, 240]];

function Ffmpeg(args, input) {
    return execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], {
        input,
        maxBuffer: 256 * 1024 * 1024,
    });
}

// The picture file as RGB bytes, with its size.
export function ReadRgb(file) {
    const size = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
        'stream=width,height', '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim().split(',').map(Number);
    const rgb = Ffmpeg(['-i', file, '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
    return { width: size[0], height: size[1], rgb };
}

// A PNG of one colour.
export function WriteSolidPng(file, [r, g, b], width = 64, height = 64) {
    const hex = [r, g, b].map((v) => v.toString(16).padStart(2, '0')).join('');
    Ffmpeg(['-f', 'lavfi', '-i', `color=c=0x${hex}:s=${width}x${height}`, '-frames:v', '1', file]);
}

// The homography taking the four points `from` to `to` (each [[x, y] x 4]), as a row-major 3x3.
export function Homography(from, to) {
    const a = [];
    for (let i = 0; i < 4; ++i) {
        const [x, y] = from[i];
        const [u, v] = to[i];
        a.push([x, y, 1, 0, 0, 0, -u * x, -u * y, u]);
        a.push([0, 0, 0, x, y, 1, -v * x, -v * y, v]);
    }
    for (let column = 0; column < 8; ++column) {
        let pivot = column;
        for (let row = column + 1; row < 8; ++row) {
            if (Math.abs(a[row][column]) > Math.abs(a[pivot][column])) {
                pivot = row;
            }
        }
        [a[column], a[pivot]] = [a[pivot], a[column]];
        for (let row = 0; row < 8; ++row) {
            if (row !== column) {
                const f = a[row][column] / a[column][column];
                for (let k = column; k < 9; ++k) {
                    a[row][k] -= f * a[column][k];
                }
            }
        }
    }
    const h = a.map((row, i) => row[8] / row[i]);
    return [...h, 1];
}

export function Apply(h, [x, y]) {
    const w = h[6] * x + h[7] * y + h[8];
    return [(h[0] * x + h[1] * y + h[2]) / w, (h[3] * x + h[4] * y + h[5]) / w];
}

// `picture` (ReadRgb's form) warped onto a grey table of `width` x `height` so that its corners (top-left,
// top-right, bottom-right, bottom-left) land on `corners`, sampled bilinearly; RGB bytes.
export function WarpOntoTable(picture, corners, width, height) {
    const w = picture.width;
    const h = picture.height;
    // Pixel centres: the picture's corner points are its outer edges, as OpenCV's warp takes them.
    const back = Homography(corners, [[0, 0], [w, 0], [w, h], [0, h]]);
    const frame = Buffer.alloc(width * height * 3);
    for (let y = 0; y < height; ++y) {
        for (let x = 0; x < width; ++x) {
            const [sx, sy] = Apply(back, [x + 0.5, y + 0.5]).map((v) => v - 0.5);
            const out = (y * width + x) * 3;
            if (sx < -0.5 || sy < -0.5 || sx > w - 0.5 || sy > h - 0.5) {
                frame[out] = kTableGrey[0];
                frame[out + 1] = kTableGrey[1];
                frame[out + 2] = kTableGrey[2];
                continue;
            }
            const x0 = Math.min(Math.max(Math.floor(sx), 0), w - 1);
            const y0 = Math.min(Math.max(Math.floor(sy), 0), h - 1);
            const x1 = Math.min(x0 + 1, w - 1);
            const y1 = Math.min(y0 + 1, h - 1);
            const fx = Math.min(Math.max(sx - x0, 0), 1);
            const fy = Math.min(Math.max(sy - y0, 0), 1);
            for (let c = 0; c < 3; ++c) {
                const at = (px, py) => picture.rgb[(py * w + px) * 3 + c];
                const top = at(x0, y0) * (1 - fx) + at(x1, y0) * fx;
                const bottom = at(x0, y1) * (1 - fx) + at(x1, y1) * fx;
                frame[out + c] = Math.round(top * (1 - fy) + bottom * fy);
            }
        }
    }
    return frame;
}

// The camera clip: `frames` frames (25 per second) of the marker picture `marker` lying on a grey table at
// `corners` in a `width` x `height` picture, as a .y4m (4:2:0) at `y4m`. Returns the frame it repeats.
export async function WriteMarkerClip(marker, corners, y4m, { width = 640, height = 480, frames = 50 } = {}) {
    const frame = WarpOntoTable(ReadRgb(marker), corners, width, height);
    const ffmpeg = spawn('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'rawvideo', '-pix_fmt', 'rgb24',
        '-s', `${width}x${height}`, '-r', '25', '-i', '-', '-pix_fmt', 'yuv420p', '-f', 'yuv4mpegpipe', y4m],
    { stdio: ['pipe', 'ignore', 'pipe'] });
    let errors = '';
    ffmpeg.stderr.on('data', (text) => {
        errors += text;
    });
    ffmpeg.stdin.on('error', () => {});
    for (let i = 0; i < frames; ++i) {
        if (!ffmpeg.stdin.write(frame)) {
            await once(ffmpeg.stdin, 'drain');
        }
    }
    ffmpeg.stdin.end();
    const [code] = await once(ffmpeg, 'exit');
    if (code !== 0) {
        throw new Error(`ffmpeg could not write ${y4m}: ${errors}`);
    }
    return { width, height, rgb: frame };
}

// A PNG file's pixels as RGBA (8-bit grey, grey+alpha, RGB, RGBA; not interlaced), as puppeteer's
// screenshots are.
export function DecodePng(png) {
    const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    if (png.length < 8 || !png.subarray(0, 8).equals(signature)) {
        throw new Error('not a PNG');
    }
    let width = 0;
    let height = 0;
    let colourType = 0;
    const data = [];
    for (let at = 8; at + 8 <= png.length;) {
        const length = png.readUInt32BE(at);
        const type = png.toString('latin1', at + 4, at + 8);
        const body = png.subarray(at + 8, at + 8 + length);
        if (type === 'IHDR') {
            width = body.readUInt32BE(0);
            height = body.readUInt32BE(4);
            colourType = body[9];
            if (body[8] !== 8 || body[12] !== 0 || ![0, 2, 4, 6].includes(colourType)) {
                throw new Error(`PNG form not read here: depth ${body[8]}, colour ${colourType}, interlace ${body[12]}`);
            }
        } else if (type === 'IDAT') {
            data.push(body);
        } else if (type === 'IEND') {
            break;
        }
        at += 12 + length;
    }
    const channels = { 0: 1, 2: 3, 4: 2, 6: 4 }[colourType];
    const raw = zlib.inflateSync(Buffer.concat(data));
    const stride = width * channels;
    const rows = Buffer.alloc(height * stride);
    for (let y = 0; y < height; ++y) {
        const filter = raw[y * (stride + 1)];
        const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
        for (let i = 0; i < stride; ++i) {
            const left = i >= channels ? rows[y * stride + i - channels] : 0;
            const up = y > 0 ? rows[(y - 1) * stride + i] : 0;
            const upLeft = y > 0 && i >= channels ? rows[(y - 1) * stride + i - channels] : 0;
            let predicted = 0;
            if (filter === 1) {
                predicted = left;
            } else if (filter === 2) {
                predicted = up;
            } else if (filter === 3) {
                predicted = (left + up) >> 1;
            } else if (filter === 4) {
                const p = left + up - upLeft;
                const pa = Math.abs(p - left);
                const pb = Math.abs(p - up);
                const pc = Math.abs(p - upLeft);
                predicted = pa <= pb && pa <= pc ? left : pb <= pc ? up : upLeft;
            }
            rows[y * stride + i] = (line[i] + predicted) & 0xff;
        }
    }
    const rgba = Buffer.alloc(width * height * 4);
    for (let p = 0; p < width * height; ++p) {
        const s = rows.subarray(p * channels, (p + 1) * channels);
        const grey = channels <= 2;
        rgba[p * 4] = s[0];
        rgba[p * 4 + 1] = grey ? s[0] : s[1];
        rgba[p * 4 + 2] = grey ? s[0] : s[2];
        rgba[p * 4 + 3] = channels === 2 ? s[1] : channels === 4 ? s[3] : 255;
    }
    return { width, height, rgba };
}

export function PixelAt(image, x, y) {
    const at = (Math.round(y) * image.width + Math.round(x)) * 4;
    return [image.rgba[at], image.rgba[at + 1], image.rgba[at + 2]];
}

export function Near(a, b, tolerance) {
    return a.every((v, i) => Math.abs(v - b[i]) <= tolerance);
}

// Where a camera pixel lands on a screen that shows the camera picture filling it, centred and cropped.
export function CameraToScreen([x, y], camera, screen) {
    const scale = Math.max(screen.width / camera.width, screen.height / camera.height);
    return [
        (x + 0.5) * scale - 0.5 + (screen.width - camera.width * scale) / 2,
        (y + 0.5) * scale - 0.5 + (screen.height - camera.height * scale) / 2,
    ];
}
