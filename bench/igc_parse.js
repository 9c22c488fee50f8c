// SPDX-License-Identifier: GPL-3.0-or-later
// igc-parser's throughput on the given files, for bench_igc_parse:
//   node igc_parse.js <igc-parser module dir> <min seconds> <file>...
// prints "<bytes> <seconds> <fixes>" for as many whole rounds as fit.
'use strict';
const fs = require('fs');
const IGCParser = require(process.argv[2]);
const minSeconds = Number(process.argv[3]);
const texts = process.argv.slice(4).map((f) => fs.readFileSync(f, 'latin1'));
const bytes = texts.reduce((n, t) => n + t.length, 0);
let fixes = 0;
for (const t of texts) fixes += IGCParser.parse(t, { lenient: true }).fixes.length;  // warm-up
let rounds = 0;
const start = process.hrtime.bigint();
let secs = 0;
do {
  for (const t of texts) IGCParser.parse(t, { lenient: true });
  ++rounds;
  secs = Number(process.hrtime.bigint() - start) / 1e9;
} while (secs < minSeconds);
console.log(`${bytes * rounds} ${secs} ${fixes}`);
