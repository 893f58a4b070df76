// The page in headless Chromium, opened from file:// as a person opens it:
// files go in through its file inputs (or are dropped), results come out as
// downloads, and every byte is held against the native tool's.
//   VOND=build/release/cli/vond VOND_PAGE=build/web/web/vond.html node --test web/tests/
// VOND_SCREENSHOT names where the page's picture goes; CHROMIUM the browser.
'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { chromium } = require('playwright-core');
const fflate = require('fflate');
const { libraryFiles, damage } = require('./fixtures.js');

const VOND = process.env.VOND;
const PAGE = process.env.VOND_PAGE;
if (!VOND || !PAGE) throw new Error('VOND (the native tool) and VOND_PAGE (vond.html) must be set');
const URL_OF_PAGE = 'file://' + path.resolve(PAGE);

const work = fs.mkdtempSync(path.join(os.tmpdir(), 'vond-page-'));
process.on('exit', () => fs.rmSync(work, { recursive: true, force: true }));
const at = (...p) => path.join(work, ...p);

function vond(...args) {
  const r = spawnSync(VOND, args, { cwd: work, encoding: 'utf8' });
  return { status: r.status, stdout: r.stdout, stderr: r.stderr };
}

// The fixture's files on disk, a library of them made by the tool, a
// compressed file, and a library cut short.
const files = libraryFiles();
const names = Object.keys(files);
fs.mkdirSync(at('files'));
names.forEach((name, i) => {
  fs.writeFileSync(at('files', name), files[name]);
  const t = new Date(2003, 6, 8, 9, 10, 12 + 2 * i);
  fs.utimesSync(at('files', name), t, t);
});
fs.writeFileSync(at('files', 'toolongname.txt'), 'not an 8.3 name');
fs.writeFileSync(at('files', '@odd.txt'), 'a name the tool reads as a list of names');
spawnSync(VOND, ['add', '../sample.lib', ...names], { cwd: at('files') });
const library = fs.readFileSync(at('sample.lib'));
const listing = JSON.parse(vond('list', '--json', 'sample.lib').stdout).members;
fs.writeFileSync(at('cut.lib'), damage(library)['cut short']);
vond('compress', '-o', 'big.vz', 'files/big.dat');

let browser;
test.before(async () => {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args });
});
test.after(async () => browser && browser.close());

// A fresh page; `folder` stands in for the File System Access API's picker
// (false: the browser has none, so many files come as one .zip); `inPlace`
// has the page read every file where it lies, as it reads large ones;
// `progressAfter` is how long work runs before its progress bar shows.  Every
// request the page makes is recorded: only the page itself and the blob:
// URLs it makes of its own bytes may appear.
async function openPage({ folder = false, width = 1100, inPlace = false, progressAfter } = {}) {
  const context = await browser.newContext({ acceptDownloads: true, viewport: { width, height: 900 } });
  const page = await context.newPage();
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const problems = [];
  page.on('pageerror', (e) => problems.push(String(e)));
  page.on('console', (m) => m.type() === 'error' && problems.push(m.text()));
  if (inPlace) await page.addInitScript(() => (window.vondInPlaceFrom = 0));
  if (progressAfter !== undefined) await page.addInitScript((ms) => (window.vondProgressAfter = ms), progressAfter);
  await page.addInitScript((folder) => {
    if (!folder) {
      delete window.showDirectoryPicker;
      return;
    }
    // A folder in memory: what the page writes into it, by name.
    window.written = {};
    window.showDirectoryPicker = async () => ({
      name: 'picked',
      async getFileHandle(name) {
        return {
          async createWritable() {
            const parts = [];
            return {
              async write(b) { parts.push(new Uint8Array(b)); },
              async close() { window.written[name] = Array.from(new Uint8Array(await new Blob(parts).arrayBuffer())); },
            };
          },
        };
      },
    });
  }, folder);
  await page.goto(URL_OF_PAGE);
  page.requests = requests;
  page.problems = problems;
  return page;
}

// Waits for the page to finish what it was asked, and gives its status line.
async function settled(page) {
  await page.waitForFunction(() => document.body.dataset.busy === '0' && !/…$/.test(document.getElementById('status').textContent));
  return page.textContent('#status');
}

async function openFile(page, file) {
  await page.setInputFiles('#open-input', file);
  return settled(page);
}

async function downloadOf(page, click) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()]);
  const p = at('dl-' + Math.random().toString(36).slice(2));
  await download.saveAs(p);
  return { name: download.suggestedFilename(), bytes: fs.readFileSync(p) };
}

async function rows(page) {
  return page.$$eval('#members tbody tr', (trs) => trs.map((tr) => [...tr.cells].slice(0, 8).map((td) => td.textContent)));
}

function noRequests(page) {
  const foreign = page.requests.filter((u) => !u.startsWith(URL_OF_PAGE) && !u.startsWith('blob:'));
  assert.deepEqual(foreign, [], 'the page asked for something');
  assert.deepEqual(page.problems, [], 'the page reported errors');
}

test('a library opened from the file input: listed as the tool lists it, tested, extracted one and all', async () => {
  const page = await openPage();
  assert.equal(await openFile(page, at('sample.lib')), `Listed ${names.length} members`);
  // Each column as the tool's listing has it, names in Unicode.
  assert.deepEqual(
    await rows(page),
    listing.map((m) => [m.name, String(m.size), String(m.packed),
      (m.size ? 100 * (1 - m.packed / m.size) : 0).toFixed(1) + '%', m.method, ...m.date.split(' '), 'OK']),
  );

  assert.equal(await (await page.$('#test-button')).click().then(() => settled(page)),
               `${names.length} members tested: all OK`);

  const one = await downloadOf(page, () => page.click('button[aria-label="Extract café.txt"]'));
  assert.equal(one.name, 'café.txt');
  assert.ok(one.bytes.equals(files['café.txt']), 'the member extracted differs');

  const all = await downloadOf(page, () => page.click('#extract-all-button'));
  assert.equal(all.name, 'sample.zip');
  const unzipped = fflate.unzipSync(new Uint8Array(all.bytes));
  assert.deepEqual(Object.keys(unzipped).sort(), [...names].sort());
  for (const n of names) assert.ok(Buffer.from(unzipped[n]).equals(files[n]), n);
  assert.match(await settled(page), new RegExp(`^Extracted ${names.length} members as sample.zip$`));

  await page.screenshot({ path: process.env.VOND_SCREENSHOT || at('page.png'), fullPage: true });
  noRequests(page);
});

test('the table sorts by each column, both ways, from the keyboard too', async () => {
  const page = await openPage();
  await openFile(page, at('sample.lib'));
  const cases = [
    ['Size', (a, b) => a.size - b.size, 0],
    ['Packed', (a, b) => a.packed - b.packed, 1],
    ['Name', (a, b) => a.name.localeCompare(b.name), 2],
    ['Date', (a, b) => a.date.localeCompare(b.date), 3],
  ];
  for (const [column, order] of cases) {
    const expected = listing.map((m, i) => ({ ...m, i })).sort((a, b) => order(a, b) || a.i - b.i).map((m) => m.name);
    await page.focus(`#members th button:text-is("${column}")`);
    await page.keyboard.press('Enter');
    assert.deepEqual((await rows(page)).map((r) => r[0]), expected, `${column} ascending`);
    assert.equal(await page.getAttribute(`#members th:has(button:text-is("${column}"))`, 'aria-sort'), 'ascending');
    await page.click(`#members th button:text-is("${column}")`);
    assert.deepEqual((await rows(page)).map((r) => r[0]), [...expected].reverse(), `${column} descending`);
    assert.equal(await page.getAttribute(`#members th:has(button:text-is("${column}"))`, 'aria-sort'), 'descending');
  }
});

test('a library of many members: a page of rows at a time, sorted over all of them, its test with a progress bar', async () => {
  fs.mkdirSync(at('many'));
  const many = Array.from({ length: 450 }, (_, i) => `m${String((i * 7) % 450).padStart(3, '0')}.txt`);
  for (const n of many) fs.writeFileSync(at('many', n), n);
  spawnSync(VOND, ['add', '../many.lib', ...many], { cwd: at('many') });
  const listed = JSON.parse(vond('list', '--json', 'many.lib').stdout).members.map((m) => m.name);
  const page = await openPage({ progressAfter: 0 });
  await openFile(page, at('many.lib'));
  const seen = [];
  for (const label of ['Members 1 to 200 of 450', 'Members 201 to 400 of 450', 'Members 401 to 450 of 450']) {
    assert.equal(await page.textContent('#pages-label'), label);
    seen.push(...(await rows(page)).map((r) => r[0]));
    if (!(await page.isDisabled('#next-rows'))) await page.click('#next-rows');
  }
  assert.deepEqual(seen, listed);
  // What the progress bar showed while the test ran (at once, here: the
  // test of these small members is over before the bar's usual delay).
  await page.evaluate(() => {
    window.seen = [];
    const bar = document.getElementById('progress');
    new MutationObserver(() => window.seen.push([document.getElementById('busy').hidden, bar.value]))
      .observe(document.getElementById('busy'), { attributes: true, subtree: true });
    const set = Object.getOwnPropertyDescriptor(HTMLProgressElement.prototype, 'value').set;
    Object.defineProperty(bar, 'value', { get() { return bar.getAttribute('value'); },
      set(v) { set.call(bar, v); window.seen.push(['value', v]); } });
  });
  await page.click('#test-button');
  assert.equal(await settled(page), '450 members tested: all OK');
  const shown = await page.evaluate(() => window.seen);
  assert.ok(shown.some(([hidden]) => hidden === false), `the bar was never shown: ${JSON.stringify(shown)}`);
  assert.ok(shown.some(([what, v]) => what === 'value' && v > 0 && v <= 1), `no progress: ${JSON.stringify(shown)}`);
  assert.equal(await page.isHidden('#busy'), true, 'the bar stays after the work');

  await page.click('#members th button:text-is("Name")');
  await page.click('#members th button:text-is("Name")');
  assert.equal(await page.textContent('#pages-label'), 'Members 1 to 200 of 450');
  assert.deepEqual((await rows(page)).map((r) => r[0]), [...listed].sort().reverse().slice(0, 200));
  assert.ok(await page.isDisabled('#previous-rows'));
});

test('a damaged library: each failure with the reason the tool gives, and what recovery still finds', async () => {
  const page = await openPage();
  // Dropped rather than chosen, under a name that says nothing.
  const bytes = fs.readFileSync(at('cut.lib'));
  await page.evaluate((b64) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'no-suffix'));
    document.getElementById('open-drop').dispatchEvent(new DragEvent('drop', { dataTransfer: dt, bubbles: true }));
  }, bytes.toString('base64'));
  await settled(page);
  assert.equal(await page.textContent('#file-title'), 'no-suffix');

  const native = JSON.parse(vond('test', '--json', 'cut.lib').stdout).files[0].members;
  const status = await (await page.$('#test-button')).click().then(() => settled(page));
  const failed = native.filter((m) => !m.ok).length;
  assert.ok(failed > 0);
  assert.equal(status, `${native.length} members tested: ${failed} failed`);
  const shown = (await rows(page)).map((r) => [r[0], r[7]]);
  assert.deepEqual(shown, native.map((m) => [m.name, m.ok ? 'OK' : 'FAILED: ' + (m.damage || m.error)]));

  fs.mkdirSync(at('recovered'));
  vond('recover', '-d', 'recovered', 'cut.lib');
  const zip = await downloadOf(page, () => page.click('#recover-button'));
  assert.equal(zip.name, 'no-suffix-recovered.zip');
  const got = fflate.unzipSync(new Uint8Array(zip.bytes));
  const expected = fs.readdirSync(at('recovered')).sort();
  assert.ok(expected.some((n) => n.endsWith('.partial')));
  assert.deepEqual(Object.keys(got).sort(), expected);
  for (const n of expected) assert.ok(Buffer.from(got[n]).equals(fs.readFileSync(at('recovered', n))), n);
  noRequests(page);
});

test('each kind of damage: the page tests as the tool tests, member by member and as a whole', async () => {
  const page = await openPage();
  for (const [what, bytes] of Object.entries(damage(library))) {
    fs.writeFileSync(at('damaged.lib'), bytes);
    const native = JSON.parse(vond('test', '--json', 'damaged.lib').stdout);
    await page.evaluate(() => (document.getElementById('open-input').value = ''));
    await openFile(page, at('damaged.lib'));
    await page.click('#test-button');
    const status = await settled(page);
    const members = native.files[0].members;
    assert.equal(status, `${members.length} members tested: ${native.totals.failed} failed`, what);
    assert.deepEqual((await rows(page)).map((r) => [r[0], r[7]]),
                     members.map((m) => [m.name, m.ok ? 'OK' : 'FAILED: ' + (m.damage || m.error)]), what);
    // Damage of the library as a whole, which no member shows.
    const whole = native.files[0].damage;
    if (whole) assert.match(await page.textContent('#messages'), new RegExp(whole), what);
  }
});

test('extract all into a folder where the browser can write one, the library read where it lies', async () => {
  const page = await openPage({ folder: true, inPlace: true });
  await openFile(page, at('sample.lib'));
  await page.click('#extract-all-button');
  assert.equal(await settled(page), `Extracted ${names.length} members into the folder picked`);
  const written = await page.evaluate(() => window.written);
  assert.deepEqual(Object.keys(written).sort(), [...names].sort());
  for (const n of names) assert.ok(Buffer.from(written[n]).equals(files[n]), n);
});

test('a compressed file: recognised by its bytes, tested, expanded', async () => {
  const page = await openPage();
  assert.equal(await openFile(page, at('big.vz')), 'A compressed file: test or expand it');
  await page.click('#test-compressed-button');
  assert.equal(await settled(page), `OK: expands to ${files['big.dat'].length} bytes`);
  const out = await downloadOf(page, () => page.click('#expand-button'));
  assert.equal(out.name, 'big');
  assert.ok(out.bytes.equals(files['big.dat']));
  noRequests(page);
});

test('a new library from chosen files is the one the tool makes; names that are no 8.3 names left out or made short', async () => {
  const page = await openPage();
  const chosen = [...names.map((n) => at('files', n)), at('files', 'toolongname.txt'), at('files', '@odd.txt')];
  await page.setInputFiles('#make-input', chosen);
  await page.waitForFunction(() => !document.getElementById('make-library-button').disabled);
  assert.deepEqual(await page.$$eval('#make-files li.bad', (li) => li.map((x) => x.textContent)), [
    'toolongname.txt (15 bytes): not an 8.3 name, left out (short names take it)',
    '@odd.txt (40 bytes): would be read as a pattern or a list, left out',
  ]);
  await page.fill('#make-name', 'made.lib');
  const made = await downloadOf(page, () => page.click('#make-library-button'));
  assert.equal(made.name, 'made.lib');
  assert.ok(made.bytes.equals(library), 'the library differs from the one the tool made');
  assert.equal(await settled(page), `Made made.lib with ${names.length} members`);

  // With short names, the long name too, as the tool names it.
  await page.setInputFiles('#make-input', chosen);
  await page.waitForFunction(() => !document.getElementById('make-library-button').disabled);
  await page.check('#make-short');
  assert.deepEqual(await page.$$eval('#make-files li.bad', (li) => li.length), 1);
  const short = await downloadOf(page, () => page.click('#make-library-button'));
  spawnSync(VOND, ['add', '--short-names', '../short.lib', ...names, 'toolongname.txt'], { cwd: at('files') });
  assert.ok(short.bytes.equals(fs.readFileSync(at('short.lib'))), 'the library differs from the one the tool made');
  const as = JSON.parse(vond('list', '--json', 'short.lib').stdout).members.map((m) => m.name).find((n) => n.includes('~'));
  assert.deepEqual(await page.$$eval('#make-files li', (li) => li.map((x) => x.textContent)), [`toolongname.txt added as ${as}`]);
  await page.uncheck('#make-short');

  await page.setInputFiles('#make-input', at('files', 'big.dat'));
  await page.waitForFunction(() => !document.getElementById('make-compressed-button').disabled);
  const vz = await downloadOf(page, () => page.click('#make-compressed-button'));
  assert.equal(vz.name, 'big.dat.vz');
  assert.ok(vz.bytes.equals(fs.readFileSync(at('big.vz'))));
  noRequests(page);
});

test('at 360 pixels wide the page needs no sideways scrolling, and its text keeps its contrast', async () => {
  const page = await openPage({ width: 360 });
  await openFile(page, at('sample.lib'));
  assert.ok(await page.evaluate(() => document.documentElement.scrollWidth <= 360), 'the page is wider than 360 px');
  await page.screenshot({ path: (process.env.VOND_SCREENSHOT || at('page.png')).replace(/\.png$/, '-360.png'), fullPage: true });
  // WCAG's contrast ratio of each kind of text against what lies behind it.
  const ratios = await page.evaluate(() => {
    const lum = (c) => {
      const [r, g, b] = c.match(/\d+/g).slice(0, 3).map((v) => {
        const s = v / 255;
        return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
      });
      return 0.2126 * r + 0.7152 * g + 0.0722 * b;
    };
    const ground = (el) => {
      for (let e = el; e; e = e.parentElement) {
        const bg = getComputedStyle(e).backgroundColor;
        if (bg !== 'rgba(0, 0, 0, 0)' && bg !== 'transparent') return bg;
      }
      return 'rgb(255, 255, 255)';
    };
    const out = {};
    for (const sel of ['body', 'p.hint', '#test-button', 'th button', '#members td', 'h1 .version', '#make-library-button']) {
      const el = document.querySelector(sel);
      const a = lum(getComputedStyle(el).color), b = lum(ground(el));
      out[sel] = (Math.max(a, b) + 0.05) / (Math.min(a, b) + 0.05);
    }
    return out;
  });
  for (const [sel, r] of Object.entries(ratios)) assert.ok(r >= 4.5, `${sel}: contrast ${r.toFixed(2)}`);
});
