// Plays a movie from the host's export in Debian's Chromium (see export_playback_test.cpp, which
// makes it and runs this file with `node --test`). Every picture shows its source number as a row
// of bits; the page seeks to pictures around every join and reads the number back from a canvas.
// Environment:
//   BRIMLOFT_EXPORT_DIR      a folder with index.html and the exported cut.mp4
//   BRIMLOFT_EXPORT_FRAMES   the expected source numbers of the pictures, comma-separated
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';

const exportDir = process.env.BRIMLOFT_EXPORT_DIR;
const expected = (process.env.BRIMLOFT_EXPORT_FRAMES ?? '').split(',').map(Number);
const fps = 30;

let profile;
let context;

before(async () => {
    assert.ok(exportDir && expected.length > 1, 'fixture environment is missing');
    profile = fs.mkdtempSync(path.join(os.tmpdir(), 'brimloft-chromium-'));
    context = await chromium.launchPersistentContext(profile, {
        executablePath: '/usr/bin/chromium',
        headless: true,
        args: [
            '--no-sandbox', '--disable-gpu', '--disable-background-networking',
            '--disable-component-update', '--disable-sync', '--no-first-run',
            '--autoplay-policy=no-user-gesture-required',
            // The page reads pictures back from a canvas; file URLs would otherwise taint it.
            '--allow-file-access-from-files',
        ],
    });
});

after(async () => {
    await context?.close();
    if (profile) {
        fs.rmSync(profile, { recursive: true, force: true });
    }
});

async function open() {
    const page = await context.newPage();
    const problems = [];
    page.on('pageerror', (error) => problems.push(error.message));
    await page.goto(pathToFileURL(path.join(exportDir, 'index.html')).href);
    await page.waitForFunction(() => document.getElementById('v').readyState >= 1);
    return { page, problems };
}

test('the browser reads the whole length and both tracks', async () => {
    const { page, problems } = await open();
    const facts = await page.evaluate(() => {
        const v = document.getElementById('v');
        return { duration: v.duration, width: v.videoWidth, height: v.videoHeight, error: v.error };
    });
    assert.ok(Math.abs(facts.duration - expected.length / fps) < 0.05,
        `duration ${facts.duration}, expected ${expected.length / fps}`);
    assert.equal(facts.width, 320);
    assert.equal(facts.height, 240);
    assert.equal(facts.error, null);
    assert.deepEqual(problems, []);
    await page.close();
});

test('the pictures around every join are the expected ones', async () => {
    const { page, problems } = await open();
    const picks = new Set();
    for (let i = 0; i < expected.length; i += 1) {
        const join = i === 0 || expected[i] !== expected[i - 1] + 1;
        if (join) {
            for (let k = -2; k <= 2; k += 1) {
                if (i + k >= 0 && i + k < expected.length) picks.add(i + k);
            }
        }
        if (i % 15 === 0) picks.add(i);
    }
    picks.add(expected.length - 1);
    const wrong = [];
    for (const index of [...picks].sort((a, b) => a - b)) {
        const number = await page.evaluate((t) => new Promise((resolve) => {
            const v = document.getElementById('v');
            // The picture is read once the seek has put it on screen, not at 'seeked' alone,
            // which may still show the one before.
            v.requestVideoFrameCallback(() => {
                const c = document.getElementById('c');
                const g = c.getContext('2d', { willReadFrequently: true });
                g.drawImage(v, 0, 0, c.width, c.height);
                const row = g.getImageData(0, c.height / 2, c.width, 1).data;
                let n = 0;
                for (let bit = 0; bit < 16; bit += 1) {
                    if (row[(bit * 20 + 10) * 4] > 128) n |= 1 << bit;
                }
                resolve(n);
            });
            v.currentTime = t;
        }), (index + 0.5) / fps);
        if (number !== expected[index]) wrong.push(`picture ${index}: ${number}, expected ${expected[index]}`);
    }
    assert.deepEqual(wrong, []);
    assert.deepEqual(problems, []);
    await page.close();
});

test('it plays through to the end without an error', async () => {
    const { page, problems } = await open();
    const outcome = await page.evaluate(() => new Promise((resolve) => {
        const v = document.getElementById('v');
        v.addEventListener('ended', () => resolve({ ended: true, time: v.currentTime }), { once: true });
        v.addEventListener('error', () => resolve({ ended: false, error: v.error?.message }), { once: true });
        v.playbackRate = 4;
        v.play().catch((error) => resolve({ ended: false, error: String(error) }));
    }));
    assert.equal(outcome.ended, true, JSON.stringify(outcome));
    assert.ok(Math.abs(outcome.time - expected.length / fps) < 0.1, `ended at ${outcome.time}`);
    assert.deepEqual(problems, []);
    await page.close();
});
