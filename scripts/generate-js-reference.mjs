#!/usr/bin/env node
// Writes tests/data/js/reference.jsonl: what JavaScript itself answers for Number(text), parseInt,
// Number::toString and Date.prototype.toISOString on a few thousand chosen inputs, so that the unit
// tests compare the C++ conversions with the language without needing a JavaScript runtime.
//
// Each line is a JSON array [operation, input..., expected]. Doubles travel as the 16 hexadecimal
// digits of their bits, so NaN, -0 and every last bit survive the trip.
//
// Run: node scripts/generate-js-reference.mjs
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// A fixed seed keeps the table the same on every run.
let seed = 0x2545f491n;
function nextU64() {
  seed ^= (seed << 13n) & 0xffffffffffffffffn;
  seed ^= seed >> 7n;
  seed ^= (seed << 17n) & 0xffffffffffffffffn;
  return seed;
}
const randomInt = (n) => Number(nextU64() % BigInt(n));
const pick = (list) => list[randomInt(list.length)];
const digits = (n, alphabet = '0123456789') => Array.from({ length: n }, () => pick(alphabet)).join('');

const view = new DataView(new ArrayBuffer(8));
function bits(x) {
  view.setFloat64(0, x);
  return view.getBigUint64(0).toString(16).padStart(16, '0');
}
function fromBits(b) {
  view.setBigUint64(0, b);
  return view.getFloat64(0);
}

const rows = [];
const seen = new Set();
function add(row) {
  const line = JSON.stringify(row);
  if (!seen.has(line)) {
    seen.add(line);
    rows.push(line);
  }
}

// Number::toString
const numbers = [0, -0, NaN, Infinity, -Infinity, 1, -1, 1.5, -1.5, 100, 123, 0.1, 0.2, 0.1 + 0.2,
  1e21, 1e21 - 65536, 999999999999999900000, 1e-6, 1e-7, 0.000001, 0.0000015, 1.5e-7, 123e-20, 2 ** 53,
  2 ** 53 + 2, 2 ** 64, 2 ** 70, Number.MAX_VALUE, Number.MIN_VALUE, 2.2250738585072014e-308,
  2.225073858507201e-308, Number.EPSILON, 5e-324, 1 / 3, 2 / 3, 4.35, 0.5, 1e100, 1.7976931348623157e308,
  9007199254740993, 123456789012345680000, 12345678901234567890123, 0.000123, 1e-5, 4.94e-322];
for (let e = -30; e <= 30; ++e) {
  numbers.push(10 ** e, 1.25 * 10 ** e, -(7 * 10 ** e));
}
for (const x of numbers) add(['number_to_string', bits(x), String(x)]);
for (let i = 0; i < 500; ++i) {
  const x = fromBits(nextU64());
  add(['number_to_string', bits(x), String(x)]);
}
// Doubles of ordinary size, where the plain and exponent layouts meet.
for (let i = 0; i < 400; ++i) {
  const exponent = randomInt(60) - 30;
  const x = Number(`${digits(1 + randomInt(17))}e${exponent}`) * pick([1, -1]);
  add(['number_to_string', bits(x), String(x)]);
}

// Number(text)
const space = [' ', '\t', '\n', '\r', '\v', '\f', '\u00a0', '\u1680', '\u2000', '\u200a', '\u2028',
  '\u2029', '\u202f', '\u205f', '\u3000', '\ufeff', '\u0085', '\u200b'];
const texts = ['', ' ', '  \t ', '0', '-0', '+0', '00', '007', '0.', '.0', '.', '+', '-', '+.5', '-.5', '.5',
  '5.', '1e', '1e+', '1e-', 'e5', '1e5', '1E5', '1e+5', '1e-5', '+1.5E-3', '1,5', '1_000', '12px', ' 12 ',
  'Infinity', '+Infinity', '-Infinity', 'infinity', 'INFINITY', 'inf', 'NaN', '-NaN', 'Infinityx',
  ' Infinity ', '0x1F', '0X1f', '0x', '0X', '-0x10', '+0x10', '0x1g', '0o17', '0O17', '0o8', '0b101',
  '0B11', '0b102', '0b', '0o', '0xFFFFFFFFFFFFFFFF', '0x20000000000001', '0x20000000000003',
  '0x1FFFFFFFFFFFFF8', '0x1FFFFFFFFFFFFF7', '0b' + '1'.repeat(60), '0o' + '7'.repeat(30), '1e309', '-1e309',
  '1e-400', '-1e-400', '2.4703282292062327e-324', '2.4703282292062328e-324', '1.7976931348623158e308',
  '1.7976931348623159e308', '9007199254740993', '9007199254740992.5', '9007199254740993.0000000001',
  '0.1', '0.30000000000000004', '1e1000000000', '1e-1000000000', '0e1000000000', '1' + '0'.repeat(400),
  '0.' + '0'.repeat(400) + '1', '1.' + '0'.repeat(30) + '1', '123456789012345678901234567890',
  '--1', '+-1', '1 2', '1e1.5', '0x1.8', '١٢', '１２', '1\u00a0', '\u00851', '1\u200b', 'true', 'null',
  '1d', '1f', '0.0e0', '-0.0', '00.5', '0..5', '1e01', '1ee1', ' \n\t 42 \r '];
for (const t of texts) add(['string_to_number', t, bits(Number(t))]);
for (const x of numbers) add(['string_to_number', String(x), bits(Number(String(x)))]);
for (let i = 0; i < 500; ++i) {
  let t = pick(['', '', '+', '-']);
  const shape = randomInt(6);
  if (shape === 0) t += digits(1 + randomInt(25));
  else if (shape === 1) t += `${digits(randomInt(20))}.${digits(randomInt(20))}`;
  else if (shape === 2) t += `${digits(1 + randomInt(20))}${pick(['e', 'E'])}${pick(['', '+', '-'])}${digits(1 + randomInt(3))}`;
  else if (shape === 3) t = `0${pick(['x', 'X', 'o', 'b'])}${digits(randomInt(20), '0123456789abcdefABCDEFg')}`;
  else if (shape === 4) t += digits(1 + randomInt(8), '0123456789.eE+-x ');
  else t = `${pick(space)}${digits(1 + randomInt(10))}${pick(['', '.5', 'e3'])}${pick(space)}`;
  add(['string_to_number', t, bits(Number(t))]);
}
// Digits beyond the 17 that identify a double, so that reading must round correctly.
for (let i = 0; i < 100; ++i) {
  const x = Math.abs(fromBits(nextU64()));
  if (!Number.isFinite(x)) continue;
  const [mantissa, exponent] = x.toExponential(20).split('e');
  const t = `${mantissa}${digits(randomInt(10))}e${exponent}`;
  add(['string_to_number', t, bits(Number(t))]);
}

// parseInt(text[, radix])
const intTexts = ['', ' ', '42', '  42px', '0x1A', '0X1a', '-0x1A', '+0x1A', '0x', '-0', '+0', '-', '+', '-+5',
  '+-5', 'px', '1e3', '1.9', '-1.9', '0b101', '0o17', '08', '010', '  \u3000 7', '\u00857', '\ufeff9',
  '123456789012345678901', '9007199254740993', '9007199254740995', '18446744073709551617', '1' + '0'.repeat(400),
  '0xFFFFFFFFFFFFFFFFF', '0x20000000000001', '0x20000000000003', '0x1fffffffffffff8', 'zz', 'ZZtop', 'Infinity',
  'NaN', '١٢', '12\u00a034', '0x0x1', '00x1'];
const radices = [null, 10, 16, 2, 8, 36, 0, 1, 37, 3];
for (const t of intTexts) {
  for (const r of radices) add(['parse_int', t, r, bits(r === null ? parseInt(t) : parseInt(t, r))]);
}
for (let i = 0; i < 300; ++i) {
  const r = pick([null, 10, 16, 2, 8, 36]);
  const t = `${pick(['', ' ', '\t', '\u2003'])}${pick(['', '+', '-'])}${pick(['', '', '0x', '0X'])}${digits(1 + randomInt(30), '0123456789abcdefxyzXYZ .')}`;
  add(['parse_int', t, r, bits(r === null ? parseInt(t) : parseInt(t, r))]);
}

// Date.prototype.toISOString, or null for an invalid date
const iso = (t) => {
  const d = new Date(t);
  return Number.isNaN(d.getTime()) ? null : d.toISOString();
};
const times = [0, -0, -1, 1, 0.5, -0.5, 1.9, -1.9, 86399999, 86400000, -86400000, -86400001, 951782400000,
  951868800000, 253402300799999, 253402300800000, -62167219200000, -62167219200001, -62198755200000,
  8.64e15, -8.64e15, 8.64e15 + 1, -8.64e15 - 1, NaN, Infinity, -Infinity, 1e20, 1709251199999.75,
  4107542400000, -2208988800000, -12219292800000, 32503680000000];
for (const t of times) add(['to_iso_string', bits(t), iso(t)]);
for (let i = 0; i < 400; ++i) {
  const scale = pick([8.64e15, 4e12, 2e9]);
  const t = Math.trunc((Number(nextU64() % 2000001n) / 1e6 - 1) * scale) + pick([0, 0, 0.25, -0.75]);
  add(['to_iso_string', bits(t), iso(t)]);
}

const out = join(dirname(fileURLToPath(import.meta.url)), '..', 'tests', 'data', 'js', 'reference.jsonl');
writeFileSync(out, rows.join('\n') + '\n');
console.log(`${out}: ${rows.length} rows from Node ${process.version}`);
