// The second opinion for scripts/svg-compare.py: draws SVG files with resvg (@resvg/resvg-js).
// One process serves many files: each line on stdin is "IN<TAB>OUT<TAB>WIDTH" and is answered
// by one line, "ok" or "error <message>". The PNG is drawn WIDTH pixels wide on a transparent
// background, as the other renderers are, and composited by the caller.
'use strict';
const fs = require('fs');
const readline = require('readline');
const { Resvg } = require(process.env.KCPLOT_RESVG_MODULE || '@resvg/resvg-js');

// Loading the system fonts costs more than drawing an icon: only files with text pay it.
const textPattern = /<(\w+:)?text[\s>]/;

function draw(input, output, width) {
  let data = fs.readFileSync(input);
  let probe = data;
  if (data.length > 2 && data[0] === 0x1f && data[1] === 0x8b)
    probe = require('zlib').gunzipSync(data);
  const resvg = new Resvg(data, {
    fitTo: { mode: 'width', value: width },
    font: { loadSystemFonts: textPattern.test(probe.toString('latin1')) },
    logLevel: 'off',
  });
  fs.writeFileSync(output, resvg.render().asPng());
}

const lines = readline.createInterface({ input: process.stdin });
lines.on('line', (line) => {
  const [input, output, width] = line.split('\t');
  let answer = 'ok';
  try {
    draw(input, output, Number(width));
  } catch (e) {
    answer = 'error ' + String(e && e.message ? e.message : e).replace(/\s+/g, ' ');
  }
  process.stdout.write(answer + '\n');
});
