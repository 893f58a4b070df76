// The page against the native tool on the same libraries, in the same run:
// listing and testing a library of about 20 MiB in headless Chromium (the
// page as a person uses it: the file chosen in its file input, the Test
// button pressed; the page's own clock from request to result) and with
// `vond list` and `vond -j 1 test` (a process each, wall time).  Rounds
// alternate which runs first; the table gives the medians of the per-round
// ratios.  Run by bench/web_bench.sh, which makes the libraries.
//   node bench/web_bench.js VOND PAGE ROUNDS NAME=LIB...
'use strict';

const path = require('node:path');
const fs = require('node:fs');
const { spawnSync } = require('node:child_process');
const { chromium } = require(path.join(__dirname, '..', 'web', 'node_modules', 'playwright-core'));

const [vond, page, roundsText, ...libs] = process.argv.slice(2);
const rounds = Math.max(5, Number(roundsText) || 7);

function nativeSeconds(args) {
  const start = process.hrtime.bigint();
  const r = spawnSync(vond, args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const s = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`vond ${args.join(' ')}: exit ${r.status}: ${r.stderr}`);
  return s;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

(async () => {
  const args = process.getuid && process.getuid() === 0 ? ['--no-sandbox'] : [];
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || '/usr/bin/chromium', args });
  const tab = await browser.newPage();
  await tab.goto('file://' + path.resolve(page));
  const settled = async () => {
    await tab.waitForFunction(() => document.body.dataset.busy === '0' && !/…$/.test(document.getElementById('status').textContent));
    const status = await tab.textContent('#status');
    return { seconds: Number(await tab.getAttribute('body', 'data-took')) / 1000, status };
  };
  const pageList = async (lib) => {
    // A fresh input each time, so that choosing the same file fires again.
    await tab.evaluate(() => (document.getElementById('open-input').value = ''));
    await tab.setInputFiles('#open-input', lib);
    const r = await settled();
    if (!/^Listed /.test(r.status)) throw new Error(`page list: ${r.status}`);
    return r.seconds;
  };
  const pageTest = async () => {
    await tab.click('#test-button');
    const r = await settled();
    if (!/tested: all OK$/.test(r.status)) throw new Error(`page test: ${r.status}`);
    return r.seconds;
  };

  const rows = [];
  for (const pair of libs) {
    const [name, lib] = pair.split('=');
    const size = fs.statSync(lib).size;
    const t = { nl: [], pl: [], nt: [], pt: [] };
    const ratios = { list: [], test: [] };
    await pageList(lib);            // a first run, outside the timing, warms the page
    for (let r = 0; r < rounds; r++) {
      let nl, pl, nt, pt;
      if (r % 2 === 0) {
        nl = nativeSeconds(['list', lib]);
        pl = await pageList(lib);
        nt = nativeSeconds(['-j', '1', 'test', lib]);
        pt = await pageTest();
      } else {
        pl = await pageList(lib);
        nl = nativeSeconds(['list', lib]);
        pt = await pageTest();
        nt = nativeSeconds(['-j', '1', 'test', lib]);
      }
      t.nl.push(nl), t.pl.push(pl), t.nt.push(nt), t.pt.push(pt);
      ratios.list.push(pl / nl);
      ratios.test.push(pt / nt);
    }
    rows.push({ name, size, t, ratios });
  }
  await browser.close();

  const mib = (b) => (b / 1048576).toFixed(1);
  console.log(`web bench: ${rounds} rounds, medians; page = headless Chromium, native = vond (a process each)`);
  console.log('| library | MiB | native list s | page list s (target < 0.2) | native -j 1 test s | page test s | page/native test (target <= 3) | native MiB/s | page MiB/s |');
  console.log('|---|---|---|---|---|---|---|---|---|');
  let ok = true;
  for (const { name, size, t, ratios } of rows) {
    const pl = median(t.pl), rt = median(ratios.test);
    ok = ok && pl < 0.2 && rt <= 3;
    console.log(`| ${name} | ${mib(size)} | ${median(t.nl).toFixed(3)} | ${pl.toFixed(3)} | ${median(t.nt).toFixed(3)} | ` +
                `${median(t.pt).toFixed(3)} | ${rt.toFixed(2)} | ${(size / 1048576 / median(t.nt)).toFixed(0)} | ` +
                `${(size / 1048576 / median(t.pt)).toFixed(0)} |`);
  }
  console.log(ok ? 'web bench: targets met' : 'web bench: a target missed');
})().catch((e) => {
  console.error('web bench:', e.message);
  process.exit(1);
});
