// Parses each {input, base} of the JSON array in the file named by the first argument with the URL
// Standard's reference implementation, and prints a JSON array with the href of each, or null where
// parsing fails.
"use strict";
const fs = require("fs");
const { URL } = require("whatwg-url");

const cases = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const hrefs = cases.map(({ input, base }) => {
  try {
    return (base === null ? new URL(input) : new URL(input, base)).href;
  } catch {
    return null;
  }
});
process.stdout.write(JSON.stringify(hrefs));
