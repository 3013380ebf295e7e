// The CommonJS entry of kt46va32: the ES module itself, loaded with require(), which Node.js
// can do for an ES module from 20.19 and 22.12 on. A program that both requires and imports the
// package so gets one module and one WebAssembly instance, and require() gives whatever the ES
// module exports. Older versions of Node.js are told how to load the package instead.
'use strict';

try {
    module.exports = require('./index.js');
} catch (error) {
    if (error.code !== 'ERR_REQUIRE_ESM') throw error;
    throw new Error(
        `kt46va32: require() of this package needs Node.js 20.19, 22.12 or later (this is ` +
            `${process.version}); load it with import('kt46va32') instead`,
        { cause: error },
    );
}
