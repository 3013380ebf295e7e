// The CommonJS entry of kt46va32: the ES module itself, loaded with require(), which Node.js
// does for ES modules from 20.19 and 22.12 on. Both entries so share one module and one
// WebAssembly instance, and the CommonJS one exports whatever the ES module exports. Older
// versions of Node.js are told how to load the package instead.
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
