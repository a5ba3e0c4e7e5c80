// Every package the MCP client test installs takes the Node.js that the README's install gives:
// Debian 12's nodejs package. The install (npm ci with engine-strict, .npmrc here) fails on a
// Node.js that a package refuses; this says so on any machine, before anyone installs there.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';

// Debian 12's nodejs: 18.19.0 in its point releases, 18.20.4 since.
const DEBIAN_NODE = ['18.19.0', '18.20.4'];

// [major, minor, patch], null for a part left out or given as x or *.
function parts(text) {
  const match = /^v?(\d+|[xX*])(?:\.(\d+|[xX*]))?(?:\.(\d+|[xX*]))?$/.exec(text);
  if (!match)
    throw new Error(`not a version: "${text}"`);
  return match.slice(1, 4).map((part) => (part === undefined || /^[xX*]$/.test(part) ? null : Number(part)));
}

function compare(a, b) {
  for (let i = 0; i < 3; ++i) {
    if (a[i] !== b[i])
      return a[i] < b[i] ? -1 : 1;
  }
  return 0;
}

// How many parts are given: 2 for 1.2 and 1.2.x.
const givenParts = (p) => (p.indexOf(null) < 0 ? 3 : p.indexOf(null));

// The first version above every one the given parts cover (1.2 -> 1.3.0, 1.2.3 -> 1.2.4), null
// when they cover all.
function pastPartial(p) {
  const given = givenParts(p);
  if (given === 0)
    return null;
  return p.map((part, i) => (i < given - 1 ? part : i === given - 1 ? part + 1 : 0));
}

// Whether a version lies in what one comparator allows.
function comparatorAllows(comparator, v) {
  const [, op = '', version] = /^(>=|<=|>|<|=|\^|~)?(.*)$/.exec(comparator);
  const p = parts(version);
  const lowest = p.map((part) => part ?? 0);
  const atLeast = (bound) => !bound || compare(v, bound) >= 0;
  const below = (bound) => !bound || compare(v, bound) < 0;
  switch (op) {
  case '>=': return atLeast(lowest);
  case '<': return below(lowest);
  case '>': return atLeast(pastPartial(p));
  case '<=': return below(pastPartial(p));
  case '~': return atLeast(lowest) && below(pastPartial([p[0], p[1], null]));
  case '^': {
    // Fixed up to the first part that is not 0, or to the last one given.
    const firstNonZero = p.findIndex((part) => part !== null && part !== 0);
    const kept = firstNonZero >= 0 ? firstNonZero : Math.max(0, givenParts(p) - 1);
    return atLeast(lowest) && below(pastPartial(p.map((part, i) => (i <= kept ? part : null))));
  }
  default: return atLeast(lowest) && below(pastPartial(p));
  }
}

// Whether `version` (x.y.z) lies in an npm range: sets joined by ||, each of comparators joined
// by spaces or of one hyphen range.
function satisfies(version, range) {
  const v = parts(version);
  return range.split('||').some((set) => {
    let text = set.trim().replace(/(>=|<=|>|<|=|\^|~)\s+/g, '$1');
    const hyphen = /^(\S+)\s+-\s+(\S+)$/.exec(text);
    if (hyphen)
      text = `>=${hyphen[1]} <=${hyphen[2]}`;
    return text === '' || text.split(/\s+/).every((comparator) => comparatorAllows(comparator, v));
  });
}

// npm's range rules as its documentation gives them (the semver package's README).
test('a version against a range', () => {
  const cases = [
    ['>=20', '18.20.4', false],
    ['>=20', '20.0.0', true],
    ['>= 0.6', '18.19.0', true],
    ['>=18.14.1', '18.13.0', false],
    ['>=18.14.1', '18.14.1', true],
    ['>18', '18.20.4', false],
    ['>18.19.0', '18.20.4', true],
    ['<=18', '18.99.0', true],
    ['<18.20', '18.20.0', false],
    ['<=18.19.0', '18.19.1', false],
    ['^1.19.9 || ^2.0.5', '2.1.11', true],
    ['^1.19.9 || ^2.0.5', '1.19.8', false],
    ['^1.19.9 || ^2.0.5', '3.0.0', false],
    ['^0.2.3', '0.3.0', false],
    ['^0.0.3', '0.0.4', false],
    ['^0.x', '0.9.9', true],
    ['~1.2', '1.3.0', false],
    ['~1.2.3', '1.2.9', true],
    ['1.2.3 - 2.3', '2.3.9', true],
    ['1.2.3 - 2.3', '2.4.0', false],
    ['18.x', '18.20.4', true],
    ['18', '19.0.0', false],
    ['*', '18.19.0', true],
    ['>=14 <19', '18.20.4', true],
    ['>=14 <18', '18.20.4', false],
    ['=18.19.0', '18.19.0', true],
  ];
  for (const [range, version, expected] of cases)
    assert.equal(satisfies(version, range), expected, `${version} in "${range}"`);
});

test("every package in the lockfile takes Debian 12's Node.js", () => {
  const lock = JSON.parse(readFileSync(new URL('package-lock.json', import.meta.url), 'utf8'));
  const packages = Object.entries(lock.packages ?? {});
  assert.ok(packages.some(([path]) => path === 'node_modules/@modelcontextprotocol/sdk'), 'the SDK is in the lockfile');
  const refused = [];
  for (const [path, entry] of packages) {
    const range = entry.engines?.node;
    if (range === undefined)
      continue;
    for (const version of DEBIAN_NODE) {
      if (!satisfies(version, range))
        refused.push(`${path || 'the test itself'} ${entry.version ?? ''} wants node ${range}, not ${version}`);
    }
  }
  assert.deepEqual(refused, []);
});
