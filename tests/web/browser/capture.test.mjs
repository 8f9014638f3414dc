// Capture in the web viewer, in Chromium with the marker clip as the camera and a 440 Hz tone as the
// microphone: a photo whose PNG shows the row's picture on the marker and none of the controls, offered
// as the gallery's download; a 2-second recording whose file holds a video of the recording canvas's
// size showing the same, and the tone as its sound; the share button offering the recording.

import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';

import { CatalogSettings, Chromium, kPage, kPageMissing, kRepository, MakeTempDir, ServeCatalog, ServePage, UsePortRange, WaitFor } from './harness.mjs';
import { CameraToScreen, DecodePng, kCamera, kMagenta, kMarkerOnTable, kOnPicture, kTableGrey, Near, PixelAt, ReadRgb, WriteMarkerClip, WriteSolidPng } from './pictures.mjs';
import { ViewerPage } from './viewer_page.mjs';

UsePortRange([18900, 18999]);

const kScreen = { width: 640, height: 480 };
const kControls = ['PhotoButton', 'RecordButton'];
const kToneHz = 440;

function Ffmpeg(args) {
    return execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { maxBuffer: 256 * 1024 * 1024 });
}

// The file's streams and duration in seconds; `bytes`, when given, are written to `file` first.
function Streams(file, bytes) {
    if (bytes) {
        fs.writeFileSync(file, bytes);
    }
    const probed = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-show_streams', '-show_format', '-of', 'json', file],
        { encoding: 'utf8' }));
    return {
        video: probed.streams.filter((s) => s.codec_type === 'video'),
        audio: probed.streams.filter((s) => s.codec_type === 'audio'),
        duration: probed.format.duration,
    };
}

// The strongest half second of the file's sound: its level and its frequency by zero crossings.
function Tone(file) {
    const rate = 44100;
    const raw = Ffmpeg(['-i', file, '-vn', '-ac', '1', '-ar', String(rate), '-f', 'f32le', '-']);
    const samples = new Float32Array(raw.buffer, raw.byteOffset, Math.floor(raw.length / 4));
    const window = rate / 2;
    let best = { rms: 0, hz: 0 };
    for (let start = 0; start + window <= samples.length; start += window / 4) {
        let energy = 0;
        let crossings = 0;
        for (let i = start; i < start + window; ++i) {
            energy += samples[i] * samples[i];
            if (i > start && samples[i - 1] < 0 && samples[i] >= 0) {
                ++crossings;
            }
        }
        const rms = Math.sqrt(energy / window);
        if (rms > best.rms) {
            best = { rms, hz: crossings / (window / rate) };
        }
    }
    return best;
}

describe('capture in the web viewer', { skip: kPageMissing, timeout: 10 * 60 * 1000 }, () => {
    let dir;
    let shots;
    let catalog;
    let server;
    let chromium;
    let viewer;
    let reached = '';
    // Settings of the scene's components beside the catalog's, for the page's next load.
    let extraSettings = {};
    const Needs = (step) => assert.equal(reached, step, `an earlier step did not pass (last passed: ${reached || 'none'})`);

    // The files the page offered (gallery copies, shares), as {name, type, via, size}.
    const Offers = () => viewer.tab.evaluate(() => (window.sheetlensServices?.capture?.offers ?? [])
        .map(({ name, type, via, size }) => ({ name, type, via, size })));
    const OfferedBytes = async (index) => Buffer.from(await viewer.tab.evaluate(async (at) => {
        const bytes = new Uint8Array(await window.sheetlensServices.capture.offers[at].file.arrayBuffer());
        let text = '';
        for (let i = 0; i < bytes.length; i += 0x8000) {
            text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
        }
        return btoa(text);
    }, index), 'base64');
    const WaitOffer = (what, match) => WaitFor(what, async () => {
        const offers = await Offers();
        const index = offers.findIndex(match);
        return index >= 0 ? { index, ...offers[index] } : null;
    }, { timeoutMs: 60000, describe: async () => `offers: ${JSON.stringify(await Offers())}\n${await viewer.Describe()}` });

    // The controls' centres in canvas pixels, and the screen's colour there with them drawn.
    let controls = [];

    before(async () => {
        dir = MakeTempDir('sheetlens-capture-');
        shots = process.env.SHEETLENS_WEB_SCREENSHOTS || MakeTempDir('sheetlens-capture-shots-');
        fs.mkdirSync(shots, { recursive: true });
        console.log(`# screenshots: ${shots}`);
        fs.cpSync(path.join(kRepository, 'samples'), path.join(dir, 'samples'), { recursive: true });
        WriteSolidPng(path.join(dir, 'samples/content/pictures/earth.png'), kMagenta);
        await WriteMarkerClip(path.join(dir, 'samples/content/markers/astronaut.jpg'), kMarkerOnTable,
            path.join(dir, 'table.y4m'));
        Ffmpeg(['-i', path.join(kRepository, 'tests/fixtures/tone_440hz_1s.ogg'), '-ac', '1', '-ar', '48000',
            '-c:a', 'pcm_s16le', path.join(dir, 'tone.wav')]);
        catalog = await ServeCatalog(path.join(dir, 'samples'));
        server = await ServePage(kPage, () => ({ ...CatalogSettings(catalog), ...extraSettings }));
        chromium = await Chromium.Launch({ y4m: path.join(dir, 'table.y4m'), wav: path.join(dir, 'tone.wav'),
            profile: path.join(dir, 'profile') });
        // Downloads into the test's folder, not the user's.
        const session = await chromium.browser.target().createCDPSession();
        await session.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: path.join(dir, 'downloads') });
        const tab = await chromium.browser.newPage();
        await tab.setViewport({ ...kScreen, deviceScaleFactor: 1 });
        viewer = new ViewerPage(tab, shots, 'capture');
    });

    after(async () => {
        await chromium?.Stop();
        await server?.Close();
        await catalog?.Close();
        if (dir) {
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });

    // The row's picture on the marker, and the table (not a control) where the controls are on screen.
    function ExpectArViewOnly(image, name) {
        for (const point of kOnPicture) {
            const [x, y] = CameraToScreen(point, kCamera, image);
            const seen = PixelAt(image, x, y);
            assert.ok(Near(seen, kMagenta, 60), `${name}: the row's picture at ${Math.round(x)},${Math.round(y)}: ${seen}`);
        }
        for (const control of controls) {
            const x = (control.x * image.width) / kScreen.width;
            const y = (control.y * image.height) / kScreen.height;
            const seen = PixelAt(image, x, y);
            assert.ok(Near(seen, kTableGrey, 24), `${name}: the table, not ${control.name}, at ${Math.round(x)},${Math.round(y)}: ${seen}`);
        }
    }

    test('the marker is found and its row\'s picture drawn', async () => {
        await viewer.Open(`${server.baseUrl}/`);
        await viewer.Click('1');
        await viewer.Click('DownloadButton');
        await viewer.WaitButton('StartButton');
        await viewer.Click('StartButton');
        await viewer.WaitLog('TRACKER RECOGNIZED:');
        await viewer.WaitLog('DOWNLOADED: ');
        await WaitFor('the row\'s picture on the screen', async () => {
            const shot = await viewer.Screenshot('capture-1-marker');
            const [x, y] = CameraToScreen(kOnPicture[0], kCamera, kScreen);
            return Near(PixelAt(shot, x, y), kMagenta, 40);
        }, { timeoutMs: 30000 });
        const shot = await viewer.Screenshot('capture-1-marker');
        for (const name of kControls) {
            await viewer.WaitButton(name);
            const button = await viewer.tab.evaluate((wanted) => window.sheetlens.buttons.find((b) => b.name === wanted), name);
            // A control the check would miss would prove nothing.
            assert.ok(!Near(PixelAt(shot, button.x, button.y), kTableGrey, 24), `${name} is drawn over the table`);
            controls.push(button);
        }
        reached = 'marker';
    });

    test('a photo shows the AR view without the controls and goes to the downloads as the gallery copy', async () => {
        Needs('marker');
        await viewer.Click('PhotoButton');
        const offer = await WaitOffer('the photo\'s gallery copy', (o) => o.name === 'GalleryAR My img 1.png');
        assert.equal(offer.type, 'image/png');
        assert.equal(offer.via, 'download');
        const png = await OfferedBytes(offer.index);
        fs.writeFileSync(path.join(shots, 'capture-2-photo.png'), png);
        const photo = DecodePng(png);
        assert.deepEqual([photo.width, photo.height], [kScreen.width, kScreen.height]);
        ExpectArViewOnly(photo, 'the photo');
        await WaitFor('the download in the folder', () => fs.existsSync(path.join(dir, 'downloads', 'GalleryAR My img 1.png')));
        assert.deepEqual(fs.readFileSync(path.join(dir, 'downloads', 'GalleryAR My img 1.png')), png);
        await viewer.Screenshot('capture-2-after-photo');
        reached = 'photo';
    });

    test('a 2-second recording holds the AR view at the canvas\'s size and the microphone\'s tone', async () => {
        Needs('photo');
        await viewer.Click('RecordButton');
        await WaitFor('the recording to start', () => viewer.tab.evaluate(() => !!window.sheetlensServices?.capture?.recording));
        await new Promise((resolve) => setTimeout(resolve, 2000));
        await viewer.Screenshot('capture-3-recording');
        await viewer.Click('RecordButton');
        await viewer.WaitLog('Saved recording to: ');
        const canvas = await viewer.tab.evaluate(() => {
            const { type, width, height, audio } = window.sheetlensServices.capture.recording;
            return { type, width, height, audio };
        });
        assert.ok(canvas.audio, 'the recording takes sound');
        const extension = canvas.type.startsWith('video/mp4') ? 'mp4' : 'webm';
        console.log(`# recorded as ${canvas.type}, ${canvas.width}x${canvas.height}`);
        const offer = await WaitOffer('the video\'s gallery copy', (o) => o.name === `GalleryAR My video 1.${extension}`);
        assert.equal(offer.type, `video/${extension}`);
        const file = path.join(dir, `recording.${extension}`);
        fs.writeFileSync(file, await OfferedBytes(offer.index));
        const streams = Streams(file);
        assert.equal(streams.video.length, 1, 'one video stream');
        assert.deepEqual([streams.video[0].width, streams.video[0].height], [canvas.width, canvas.height]);
        assert.equal(streams.audio.length, 1, 'one audio stream');
        const tone = Tone(file);
        assert.ok(tone.rms > 0.02, `the sound is heard: level ${tone.rms}`);
        assert.ok(Math.abs(tone.hz - kToneHz) < kToneHz * 0.1, `the tone is near ${kToneHz} Hz: ${tone.hz}`);
        Ffmpeg(['-ss', '1', '-i', file, '-frames:v', '1', path.join(shots, 'capture-3-recorded-frame.png')]);
        const frame = ReadRgb(path.join(shots, 'capture-3-recorded-frame.png'));
        const rgba = Buffer.alloc(frame.width * frame.height * 4, 255);
        for (let p = 0; p < frame.width * frame.height; ++p) {
            frame.rgb.copy(rgba, p * 4, p * 3, p * 3 + 3);
        }
        ExpectArViewOnly({ width: frame.width, height: frame.height, rgba }, 'a recorded frame');
        reached = 'recording';
    });

    test('the share button offers the recording', async () => {
        Needs('recording');
        const before = (await Offers()).length;
        await viewer.Click('ShareButton');
        const offer = await WaitOffer('the shared recording', (o, index) => index >= before && o.name.startsWith('Recording_'));
        // Chromium on Linux shares no files: the recording is downloaded instead.
        assert.equal(offer.via, 'download');
        assert.match(offer.name, /^Recording_[0-9_-]+\.(mp4|webm)$/);
        await viewer.Screenshot('capture-4-shared');
    });

    // The page loaded again with `settings` beside the catalog's, back on the camera screen with the marker.
    async function ReloadToMarker(settings) {
        extraSettings = settings;
        await viewer.Reload();
        await viewer.Click('1');
        // The catalog answers again, so the category may be offered for download first.
        const offered = await WaitFor('the category\'s offer', async () =>
            (await viewer.Button('StartButton')) ? 'StartButton' : (await viewer.Button('DownloadButton')) ? 'DownloadButton' : null);
        if (offered === 'DownloadButton') {
            await viewer.Click('DownloadButton');
        }
        await viewer.Click('StartButton');
        await viewer.WaitLog('TRACKER RECOGNIZED:');
    }

    test('with a maximum time of 1 s a recording stops by itself and reaches the gallery', async () => {
        Needs('recording');
        await ReloadToMarker({ RecordButton: { MaxRecordingTime: 1 } });
        await viewer.Click('RecordButton');
        await viewer.WaitLog('Time ENDED');
        await viewer.WaitLog('Saved recording to: ');
        // Whether the numbers go on after a reload depends on the page's storage outliving it.
        const offer = await WaitOffer('the video\'s gallery copy', (o) => o.name.startsWith('GalleryAR My video '));
        assert.match(offer.name, /^GalleryAR My video [1-9][0-9]*\.(mp4|webm)$/);
        const streams = Streams(path.join(dir, 'limited.bin'), await OfferedBytes(offer.index));
        const seconds = Number(streams.duration);
        // 1 s from 0.2 s after the press, plus a frame or so.
        assert.ok(seconds > 0.9 && seconds < 2.5, `the recording lasts about 1.2 s: ${seconds}`);
        await viewer.Screenshot('capture-5-time-ended');
    });

    test('without a microphone a recording is video only and the log says so', async () => {
        Needs('recording');
        await ReloadToMarker({ app: { microphone: 'none' } });
        await viewer.Click('RecordButton');
        await viewer.WaitLog('No microphone: the recording has no sound');
        await new Promise((resolve) => setTimeout(resolve, 1000));
        await viewer.Click('RecordButton');
        await viewer.WaitLog('Saved recording to: ');
        assert.equal(await viewer.tab.evaluate(() => window.sheetlensServices.capture.recording.audio), false);
        const offer = await WaitOffer('the silent video\'s gallery copy', (o) => o.name.startsWith('GalleryAR My video '));
        const streams = Streams(path.join(dir, 'silent.bin'), await OfferedBytes(offer.index));
        assert.equal(streams.video.length, 1, 'one video stream');
        assert.equal(streams.audio.length, 0, 'no audio stream');
    });
    test('a hidden tab pauses the viewer: the recording stops and reaches the gallery', async () => {
        Needs('recording');
        await ReloadToMarker({});
        await viewer.Click('RecordButton');
        await WaitFor('the recording to start', () => viewer.tab.evaluate(() => !!window.sheetlensServices?.capture?.recording));
        const setHidden = (hidden) => viewer.tab.evaluate((value) => {
            Object.defineProperty(document, 'hidden', { configurable: true, get: () => value });
            Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (value ? 'hidden' : 'visible') });
            document.dispatchEvent(new Event('visibilitychange'));
        }, hidden);
        // A second of frames first: a recording stopped before the browser delivered any is a failure.
        await new Promise((resolve) => setTimeout(resolve, 1000));
        await setHidden(true);
        await viewer.WaitLog('PAUSED 2: True');
        await viewer.WaitLog('Saved recording to: ');
        await setHidden(false);
        await viewer.WaitLog('PAUSED 2: False');
    });
});
