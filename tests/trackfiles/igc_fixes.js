// SPDX-License-Identifier: GPL-3.0-or-later
// Prints the fixes igc-parser reads from an IGC file, one per line:
//   <unix ms> <latitude deg> <longitude deg>
// Usage: node igc_fixes.js <igc-parser module dir> <file> [strict]
// Exit 2 with the parser's message on stderr when it refuses the file.
'use strict';
const fs = require('fs');
const IGCParser = require(process.argv[2]);
const strict = process.argv[4] === 'strict';
let result;
try {
  result = IGCParser.parse(fs.readFileSync(process.argv[3], 'latin1'), { lenient: !strict });
} catch (e) {
  process.stderr.write(String(e.message) + '\n');
  process.exit(2);
}
const out = [];
for (const f of result.fixes) out.push(`${f.timestamp} ${f.latitude.toFixed(9)} ${f.longitude.toFixed(9)}`);
process.stdout.write(out.join('\n') + '\n');
