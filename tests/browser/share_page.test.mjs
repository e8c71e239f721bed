// Drives Debian's Chromium over share pages written by our generator (see share_page_test.cpp,
// which makes the fixture and runs this file with `node --test`). Environment:
//   BRIMLOFT_SHARE_DIR        a folder with index.html and the movie video.mp4 beside it
//   BRIMLOFT_EMPTY_SHARE_DIR  the same for a recording without chapters and cues
//   BRIMLOFT_SHARE_TITLE      the raw title written into the first page
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const shareDir = process.env.BRIMLOFT_SHARE_DIR;
const emptyShareDir = process.env.BRIMLOFT_EMPTY_SHARE_DIR;
const rawTitle = process.env.BRIMLOFT_SHARE_TITLE;

let profile;
let context;
const requests = [];  // every request of every share page, in the order made
const problems = [];  // page errors and dialogs: a page that runs injected script opens one

before(async () => {
    assert.ok(shareDir && emptyShareDir && rawTitle, 'fixture environment is missing');
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brimloft-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
            '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--no-first-run',
        ],
    });
});

after(async () => {
    await context?.close();
    if (profile) {
        fs.rmSync(profile, { recursive: true, force: true });
    }
});

async function open(dir) {
    const page = await context.newPage();
    page.on('request', (request) => requests.push(request.url()));
    page.on('pageerror', (error) => problems.push(`page error: ${error.message}`));
    page.on('dialog', async (dialog) => {
        problems.push(`dialog: ${dialog.message()}`);
        await dialog.dismiss();
    });
    await page.goto(pathToFileURL(path.join(dir, 'index.html')).href);
    await page.waitForFunction(() => document.getElementById('v').readyState >= 1);
    return page;
}

const video = (page) => page.evaluate(() => {
    const v = document.getElementById('v');
    return { time: v.currentTime, paused: v.paused, rate: v.playbackRate, duration: v.duration };
});

// Seeks from the page's side and waits until the video has taken the new time.
async function seekTo(page, seconds) {
    await page.evaluate((t) => new Promise((resolve) => {
        const v = document.getElementById('v');
        v.addEventListener('seeked', () => resolve(), { once: true });
        v.currentTime = t;
    }), seconds);
}

const visibleLines = (page) => page.$$eval('#cues .cue', (lines) => lines
    .filter((line) => getComputedStyle(line).display !== 'none')
    .map((line) => line.getAttribute('data-t')));

const activeLines = (page) => page.$$eval('#cues .cue.active',
    (lines) => lines.map((line) => line.getAttribute('data-t')));

test('the movie plays and the speed selector sets the playback rate', async () => {
    const page = await open(shareDir);
    assert.equal((await video(page)).rate, 1);
    for (const [option, rate] of [['1.5', 1.5], ['0.75', 0.75], ['2', 2], ['1', 1]]) {
        await page.selectOption('#rate', option);
        assert.equal((await video(page)).rate, rate, `option ${option}`);
    }
    await page.selectOption('#rate', '1.25');
    await page.click('#cues .cue >> nth=0');
    // H.264 and AAC decode: the clock runs.
    await page.waitForFunction(() => document.getElementById('v').currentTime > 0.6);
    const state = await video(page);
    assert.equal(state.paused, false);
    assert.equal(state.rate, 1.25);
    assert.ok(await page.evaluate(() => document.getElementById('v').videoWidth > 0));
    await page.close();
});

test('a chapter button and a transcript line seek to their time and play', async () => {
    const page = await open(shareDir);
    const cases = [
        ['.chapters button >> nth=1', 1.5],
        ['#cues .cue >> nth=2', 2.1],
        ['.chapters button >> nth=0', 0],
        ['#cues .cue >> nth=1', 1.1],
    ];
    for (const [selector, seconds] of cases) {
        await page.evaluate(() => document.getElementById('v').pause());
        await page.click(selector);
        const state = await video(page);
        assert.ok(state.time >= seconds && state.time < seconds + 0.5,
            `${selector}: at ${state.time}, expected ${seconds}`);
        assert.equal(state.paused, false, `${selector} starts playback`);
    }
    await page.close();
});

test('the search filters lines by text and by time label', async () => {
    const page = await open(shareDir);
    const all = ['200', '1100', '2100'];
    assert.deepEqual(await visibleLines(page), all);
    const cases = [
        ['CATS', ['2100']],
        ['0:01', ['1100']],
        ['0:0', all],
        ['line', ['1100', '2100']],
        ['<script>', ['200']],
        ['nothing like this', []],
        ['', all],
    ];
    for (const [query, expected] of cases) {
        await page.fill('#q', query);
        assert.deepEqual(await visibleLines(page), expected, `query "${query}"`);
    }
    await page.close();
});

test('the line being spoken is active, hidden or not', async () => {
    const page = await open(shareDir);
    assert.deepEqual(await activeLines(page), []);
    const cases = [[1.5, ['1100']], [2.5, ['2100']], [0.1, []], [0.2, ['200']], [1.1, ['1100']]];
    for (const [seconds, expected] of cases) {
        await seekTo(page, seconds);
        await page.waitForFunction((t) => {
            const active = [...document.querySelectorAll('#cues .cue.active')];
            return active.map((line) => line.getAttribute('data-t')).join() === t.join();
        }, expected, { timeout: 3000 }).catch(() => {});
        assert.deepEqual(await activeLines(page), expected, `at ${seconds} s`);
    }
    await page.fill('#q', 'cats');
    await seekTo(page, 1.5);
    await page.waitForFunction(() => document.querySelector('#cues .cue.active') !== null,
        null, { timeout: 3000 }).catch(() => {});
    assert.deepEqual(await activeLines(page), ['1100'], 'a hidden line still becomes active');
    await page.close();
});

test('Space, Left and Right act on the video, except inside the search field and the selector',
    async () => {
        const page = await open(shareDir);
        // Notes, after the page's own handler, whether the browser's handling was suppressed.
        await page.evaluate(() => document.addEventListener('keydown', (event) => {
            document.body.dataset.prevented = String(event.defaultPrevented);
        }));
        const prevented = () => page.evaluate(() => document.body.dataset.prevented);
        await page.click('h1');

        await page.keyboard.press('Space');
        assert.equal((await video(page)).paused, false, 'Space plays');
        assert.equal(await prevented(), 'true', 'Space does not scroll the page');
        await page.keyboard.press('Space');
        assert.equal((await video(page)).paused, true, 'Space pauses');

        await seekTo(page, 0.5);
        await page.keyboard.press('ArrowRight');
        const duration = (await video(page)).duration;
        assert.equal((await video(page)).time, duration, 'Right moves 5 s on, kept within the video');
        await page.keyboard.press('ArrowLeft');
        assert.equal((await video(page)).time, 0, 'Left moves 5 s back, kept within the video');

        await seekTo(page, 1);
        await page.focus('#q');
        await page.keyboard.press('Space');
        await page.keyboard.press('ArrowRight');
        await page.keyboard.press('ArrowLeft');
        let state = await video(page);
        assert.equal(state.paused, true, 'Space in the search field types');
        assert.equal(state.time, 1, 'arrows in the search field move the caret');
        assert.equal(await page.inputValue('#q'), ' ');
        assert.equal(await prevented(), 'false');

        await page.focus('#rate');
        await page.keyboard.press('ArrowLeft');
        state = await video(page);
        assert.equal(state.time, 1, 'arrows in the selector are the selector\'s');
        await page.close();
    });

test('markup in the title, chapters and cues shows literally and runs nothing', async () => {
    const page = await open(shareDir);
    assert.equal(await page.title(), rawTitle);
    assert.equal(await page.textContent('h1'), rawTitle);
    assert.equal(await page.textContent('#cues .cue >> nth=0'),
        '0:00 <script>window.pwned = 1</script> "quoted" & \'single\' &amp;');
    assert.equal(await page.textContent('.chapters button >> nth=1'),
        '0:01 "><img src=x onerror="window.pwned = 2"> Q&A');
    assert.equal(await page.evaluate(() => typeof window.pwned), 'undefined');
    assert.equal(await page.locator('h1 script, #cues script, .chapters img').count(), 0);
    await page.close();
});

test('a page without chapters and cues works', async () => {
    const page = await open(emptyShareDir);
    assert.deepEqual(await page.$$eval('h2', (h) => h.map((e) => e.textContent)),
        ['Chapters', 'Transcript']);
    assert.equal(await page.$$eval('.chapters li', (items) => items.length), 0);
    assert.equal(await page.$$eval('#cues > *', (lines) => lines.length), 0);
    await page.fill('#q', 'anything');
    await page.click('h1');
    await page.keyboard.press('Space');
    await page.waitForFunction(() => document.getElementById('v').currentTime > 0.2);
    await page.keyboard.press('Space');
    await page.close();
});

test('the script leaves nothing in the global scope', async () => {
    const page = await open(shareDir);
    const names = await page.evaluate(() => Object.getOwnPropertyNames(window));
    // The same kind of page, from disk, without our script.
    const blankFile = path.join(profile, 'blank.html');
    fs.writeFileSync(blankFile, '<!doctype html><title>blank</title><p>blank</p>');
    const blank = await context.newPage();
    await blank.goto(pathToFileURL(blankFile).href);
    const baseline = new Set(await blank.evaluate(() => Object.getOwnPropertyNames(window)));
    assert.ok(baseline.has('document') && names.length > 100);
    assert.deepEqual(names.filter((name) => !baseline.has(name)), []);
    await blank.close();
    await page.close();
});

// Runs last: every request the share pages made above.
test('the pages request nothing but themselves and the movie beside them', () => {
    const allowed = new Set([shareDir, emptyShareDir].flatMap((dir) => [
        pathToFileURL(path.join(dir, 'index.html')).href,
        pathToFileURL(path.join(dir, 'video.mp4')).href,
    ]));
    assert.ok(requests.includes(pathToFileURL(path.join(shareDir, 'video.mp4')).href));
    assert.deepEqual(requests.filter((url) => !allowed.has(url)), []);
    assert.deepEqual(problems, []);
});
