// A worker of the page: opens the segments the page hands it (segment.js), with its own libsodium.
"use strict";
importScripts("libsodium-sumo.js", "libsodium-wrappers.js", "segment.js");
