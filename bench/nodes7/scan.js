// One scan by nodeS7 of the variables the batch benchmark gives pelorin, timed from the start of
// its connect to the values in hand (Node's own start-up lies before and is not counted).
//
//   node scan.js HOST PORT FILE   FILE: one nodeS7 address a line (MW0, MD2, M6.1, ...)
//   node scan.js --loop           the same scan for each line "scan HOST PORT FILE" on standard
//                                 input, in one process: warm, as a long-running collector
//                                 would be, still connecting and disconnecting each time
//   node scan.js --kept HOST PORT FILE   one connection kept open: prints "ready" once it is
//                                 up, then reads the variables for each line "read" on
//                                 standard input; the time is the read's alone
//
// Prints "scan us=MICROSECONDS values=N bad=0|1" for each scan once its connection is dropped;
// a single scan exits 0 when every value came, the loop ends with its standard input.
'use strict';
const fs = require('fs');
const readline = require('readline');
const NodeS7 = require('nodes7');

function scan(host, port, file, done) {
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
      conn.dropConnection(() => {
        console.log(`scan us=${us.toFixed(1)} values=${count} bad=${bad ? 1 : 0}`);
        done(!bad && count === addresses.length);
      });
    });
  });
}

// The lines of standard input, one at a time: the next waits until `run(line, done)` is done.
function each_line(run) {
  const lines = readline.createInterface({ input: process.stdin });
  const queue = [];
  let busy = false;
  const next = () => {
    if (busy || queue.length === 0) return;
    busy = true;
    run(queue.shift(), () => {
      busy = false;
      next();
    });
  };
  lines.on('line', (line) => {
    queue.push(line);
    next();
  });
  lines.on('close', () => {
    const wait = () => (busy || queue.length > 0 ? setTimeout(wait, 10) : process.exit(0));
    wait();
  });
}

const args = process.argv.slice(2);
if (args[0] === '--kept') {
  const [, host, port, file] = args;
  const addresses = fs.readFileSync(file, 'utf8').split('\n').filter((line) => line !== '');
  const conn = new NodeS7({ silent: true });
  conn.initiateConnection({ host, port: Number(port), rack: 0, slot: 2, debug: false }, (err) => {
    if (err !== undefined) {
      console.error('nodeS7 connect failed:', err);
      process.exit(1);
    }
    conn.addItems(addresses);
    console.log('ready');
    each_line((line, done) => {
      const started = process.hrtime.bigint();
      conn.readAllItems((bad, values) => {
        const us = Number(process.hrtime.bigint() - started) / 1000;
        const count = addresses.filter((a) => values[a] !== undefined && !String(values[a]).startsWith('BAD')).length;
        console.log(`scan us=${us.toFixed(1)} values=${count} bad=${bad ? 1 : 0}`);
        done();
      });
    });
  });
} else if (args[0] === '--loop') {
  each_line((line, done) => {
    const [command, host, port, file] = line.split(' ');
    if (command !== 'scan' || !file) {
      console.error('usage: a line "scan HOST PORT FILE"');
      process.exit(2);
    }
    scan(host, port, file, done);
  });
} else {
  const [host, port, file] = args;
  if (!file) {
    console.error('usage: node scan.js HOST PORT FILE | --loop | --kept HOST PORT FILE');
    process.exit(2);
  }
  scan(host, port, file, (ok) => process.exit(ok ? 0 : 1));
}
