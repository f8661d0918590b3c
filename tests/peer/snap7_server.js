#!/usr/bin/env node
'use strict';
// The test peer is the PLC simulator (sim/plc_sim.js); this name stays for the scripts that
// start it here.
const sim = require('../../sim/plc_sim.js');

sim.main(process.argv.slice(2)).then(
    (code) => process.exit(code),
    (e) => {
        process.stderr.write(`plc_sim: ${e.stack || e}\n`);
        process.exit(1);
    });
