// One scan by nodeS7 of the variables the batch benchmark gives pelorin, timed from the start of
// its connect to the values in hand (Node's own start-up lies before and is not counted).
//
//   node scan.js HOST PORT FILE   FILE: one nodeS7 address a line (MW0, MD2, M6.1, ...)
//
// Prints "scan us=MICROSECONDS values=N bad=0|1" and exits 0 when every value came.
'use strict';
const fs = require('fs');
const NodeS7 = require('nodes7');

const [host, port, file] = process.argv.slice(2);
if (!file) {
  console.error('usage: node scan.js HOST PORT FILE');
  process.exit(2);
}
const addresses = fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '');
// Its own messages go to the console; ours is the one line beginning with "scan ".
const conn = new NodeS7({ silent: true });

const started = process.hrtime.bigint();
conn.initiateConnection({ host, port: Number(port), rack: 0, slot: 2, debug: false }, (err) => {
  if (err !== undefined) {
    console.error('nodeS7 connect failed:', err);
    process.exit(1);
  }
  conn.addItems(addresses);
  conn.readAllItems((bad, values) => {
    const us = Number(process.hrtime.bigint() - started) / 1000;
    const count = addresses.filter((a) => values[a] !== undefined && !String(values[a]).startsWith('BAD')).length;
    console.log(`scan us=${us.toFixed(1)} values=${count} bad=${bad ? 1 : 0}`);
    conn.dropConnection(() => process.exit(bad || count !== addresses.length ? 1 : 0));
  });
});
