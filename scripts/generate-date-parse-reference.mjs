#!/usr/bin/env node
// Writes tests/data/js/date_parse_reference.tsv: texts and the value that Node's Date.parse gives for each in
// UK civil time, for the unit test of js_date_parse to read.
//
//     node scripts/generate-date-parse-reference.mjs > tests/data/js/date_parse_reference.tsv
//
// Each row is the text, a tab, and the time value in milliseconds or NaN. In the text, printable ASCII
// stands for itself, "\\" for a backslash and "\uXXXX" for any other UTF-16 code unit. The inputs are fixed
// (the random ones come from a seeded generator), so a rerun on the same Node gives the same file.

process.env.TZ = 'Europe/London';
if (new Date(2021, 6, 1).getTimezoneOffset() !== -60 || new Date(2021, 0, 1).getTimezoneOffset() !== 0) {
    throw new Error('the Europe/London zone is not available to Node');
}

const inputs = [];
const add = (...texts) => inputs.push(...texts);
const pad = (n, width = 2) => String(n).padStart(width, '0');
const months = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];
const longMonths = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September',
    'October', 'November', 'December'];

// A small seeded generator (mulberry32), so that the table is stable.
let seed = 0x5eed1234;
const random = () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
};
const pick = (list) => list[Math.floor(random() * list.length)];
const between = (low, high) => low + Math.floor(random() * (high - low + 1));

// The examples the behaviour is known by.
add('2020-01-15', '2020-06-01T10:00', '2020-06-01T10:00Z', '2020-06-01T10:00+0200', '2020-06-01T10:00+02:00',
    '2020-01-15 10:30', '2020-1-5', '2020-01-15T10', 'Tue, 15 Nov 1994 08:12:31 GMT',
    'Tue, 15 Nov 1994 08:12:31 GMT-0800', 'Tue, 15 Nov 1994 08:12:31 -08:00', '5/7/1990', '1/2', 'Jan 5',
    'Jan 2020', '32/1/2020', '1/2/49', '1/2/50', '0049-01-01', '1/1/2020 10:30 am', '1/1/2020 10:30 pm',
    '1/1/2020 12:00 am', '1/1/2020 12:00 pm', '1/1/2020 13:00 pm', '1/1/2020 10:30am', '1/1/2020 10 pm',
    '2020-01-01T24:00', '2020-01-01T24:01', '2020-01-01T00:00:00.5Z', '2020-01-01T00:00:00.123456Z',
    '2021-03-28T01:30', '2021-10-31T01:30', '+275760-09-13T00:00:00Z', '+275760-09-13T00:00:00.001Z',
    '-000000-01-01T00:00:00Z', '(comment) Jan 5 2020', 'Jan 5 2020', '2020-01-15\u0000garbage', '',
    'hello world', 'January', 'Jan 5 2020 10:30 pm', '1800-06-01T12:00', '2250-07-01T12:00');

// ISO forms, well and badly made.
for (const year of ['0000', '0001', '0049', '0099', '0100', '1847', '1900', '1969', '1970', '2000', '2024',
    '9999', '+002024', '-000001', '+000000', '-271821', '+275760', '+999999', '-999999', '02024', '202',
    '+2024', '-2024']) {
    add(year, `${year}-06`, `${year}-06-15`, `${year}-06-15T12:00`, `${year}-06-15T12:00Z`,
        `${year}-01-01T00:00:00.000Z`, `${year}-12-31T23:59:59.999Z`);
}
for (const date of ['2024-00-10', '2024-13-10', '2024-02-00', '2024-02-30', '2024-02-31', '2024-02-32',
    '2024-04-31', '2024-1-10', '2024-01-1', '2024-001-10', '2024-01-010', '2024/01/10', '2024-01', '2024-',
    '2024--01', '2024-01-', '2024-01-10-', '2024-01-10T', '2024-01-10t12:00', '2024-01-10 T12:00',
    '2024-01-10T 12:00', '2024-01-10TT12:00', '2024-01-10Tue', '2024-01-10Z', '2024-01-10+01:00',
    '2024-01-10 Z', '2024-01-10 GMT', '2024-01-10 UTC+2', '2024-01-10 12:00 GMT+0100', '2024-01-10 12:00 +01',
    'T12:00', '12:00', '2024-01-10T12', '2024-01-10T12:', '2024-01-10T12:0', '2024-01-10T1:00',
    '2024-01-10T12:00:', '2024-01-10T12:00:0', '2024-01-10T12:00:00.', '2024-01-10T12:00:00.Z',
    '2024-01-10T12:00.5', '2024-01-10T12:00:00,5', '2024-01-10T25:00', '2024-01-10T23:60', '2024-01-10T23:59:60',
    '2024-01-10T24:00:00', '2024-01-10T24:00:00.000', '2024-01-10T24:00:00.0001', '2024-01-10T24:00:01',
    '2024-01-10T24:00Z', '2024-01-10T24:00:00.000Z', '2024-12-31T24:00', '2024-06-30T24:00', '2024-03-30T24:00']) {
    add(date);
}
for (const fraction of ['0', '5', '05', '50', '123', '1234', '12345', '123456', '1234567', '12345678',
    '123456789', '1234567891', '12345678912', '99999999999', '000000000001', '999', '9999', '0000000001234']) {
    add(`2024-01-10T12:00:00.${fraction}Z`, `2024-07-10T12:00:00.${fraction}`);
}
for (const zone of ['Z', 'z', '+00:00', '-00:00', '+01:00', '-01:00', '+0100', '-0100', '+05:30', '+0530',
    '-0930', '+23:59', '+2359', '+24:00', '+2400', '+12:60', '+1260', '+01', '+1', '+001', '+01:0', '+1:00',
    '+01:', '+010', '+01000', 'UTC', 'GMT', ' Z', 'Z ', 'ZZ', '+01:00Z', 'Z+01:00', '+01:00:00', '+01.00',
    'EST', 'BST', '+0100 (GMT)']) {
    add(`2024-01-10T12:00${zone}`, `2024-07-10T12:00:00${zone}`);
}

// Older forms.
const dayMonthYear = [[15, 11, 1994], [1, 1, 2000], [29, 2, 2024], [31, 12, 1899], [7, 5, 1990], [28, 2, 49],
    [3, 3, 50], [9, 9, 99], [12, 6, 100], [31, 1, 0]];
for (const [day, month, year] of dayMonthYear) {
    const name = months[month - 1];
    const long = longMonths[month - 1];
    add(`${month}/${day}/${year}`, `${day}/${month}/${year}`, `${year}/${month}/${day}`, `${month}-${day}-${year}`,
        `${year}-${month}-${day}`, `${month}.${day}.${year}`, `${day} ${name} ${year}`, `${name} ${day} ${year}`,
        `${name} ${day}, ${year}`, `${year} ${name} ${day}`, `${day}-${name}-${year}`, `${name}-${day}-${year}`,
        `${long} ${day}, ${year}`, `${day} ${long.toUpperCase()} ${year}`, `${day} ${long.toLowerCase()} ${year}`,
        `Sat, ${day} ${name} ${year} 10:11:12 GMT`, `${name} ${day} ${year} 10:11:12 GMT+0100 (British Summer Time)`,
        `${month}/${day}/${year} 10:11`, `${month}/${day}/${year} 10:11:12.5`, `${day} ${name} ${year} 23:59:59.999`);
}
for (const word of ['Sept', 'sept', 'Decembre', 'JANUARY', 'jAn', 'Ja', 'Janx', 'Marzo', 'Mai', 'Juni',
    'Okt', 'octobre', 'Dezember', 'Month']) {
    add(`${word} 5 2020`, `5 ${word} 2020`, `2020 ${word} 5`);
}
for (const word of ['Tue', 'Tuesday', 'Wed,', 'Foo', 'T', 't', 'Z', 'UT', 'UTC', 'UTCX', 'GMT', 'gmt', 'AM',
    'pm', 'x', '_', '[', '~', '\u00e9t\u00e9', '\u00c5r']) {
    add(`${word} Jan 5 2020`, `${word}Jan 5 2020`, `Jan 5 2020 ${word}`, `Jan 5 2020 10:00 ${word}`,
        `${word}5 Jan 2020`, `Jan 5 ${word} 2020`);
}
for (const zone of ['UT', 'UTC', 'Z', 'GMT', 'CDT', 'CST', 'EDT', 'EST', 'MDT', 'MST', 'PDT', 'PST', 'BST',
    'CET', 'GMT+1', 'GMT-1', 'GMT+01', 'GMT+100', 'GMT+0100', 'GMT-0800', 'GMT+01:00', 'GMT+1:30', 'GMT+01:30',
    'GMT+12345', 'GMT+', 'GMT-', 'UTC+05:30', '+0100', '-0800', '+01:00', '-08:00', '+1', '+12', '+123',
    '+1234', '+12345', '+99', '+9999', '+99:99', '+05:', '+05:60', '+:30', '+000000001:', '+298262:',
    '+298261:', '+596523:', '+1193046:', 'GMT+0100 (BST)', 'EST+1', 'PST-0100', 'z', 'GMT GMT', 'UTC-']) {
    add(`Jan 5 2020 10:00 ${zone}`, `Jul 5 2020 10:00:00 ${zone}`, `5 Jul 2020 ${zone}`, `${zone} Jul 5 2020`);
}
for (const time of ['10', '10:', '10:30', '10:30:', '10:30:15', '10:30:15.1', '10:30:15.12', '10:30:15.123',
    '10:30:15.1234', '10:30:15:20', '10:30:15:20:25', '10::', '10::30', '10:30.5', '10:30.05', '10.30',
    '10:30:15.', '10:30:15.x', '24:00', '24:00:00', '24:00:01', '24:01', '25:00', '23:60', '23:59:60', '0:0',
    '00:00:00.000', '1:2:3', '10:30am', '10:30 am', '10:30 AM', '10:30 pm', '10:30 p.m.', '12:00 am', '12:00 pm',
    '12:30 am', '12:30 pm', '0:30 am', '0:30 pm', '13:00 pm', '13:00 am', '10 am', 'am 10:30', '10:30 am pm',
    '10:30 am 11:00', '10:30Z', '10:30z', '10:30+01', '10:30-0800', '10:30 +01:00', '10:30:15.5+01:00',
    '10:30 GMT+01:00', '10:30(comment)', '10:30 (comment)', '10:30,', '10:30;', 'T10:30', 'T 10:30']) {
    add(`Jan 5 2020 ${time}`, `7/5/2020 ${time}`, `${time} Jan 5 2020`, `2020-07-05 ${time}`);
}

// Comments, spacing and odd units.
for (const text of ['(c) Jan 5 2020', 'Jan (c) 5 2020', 'Jan 5 (c) 2020', 'Jan 5 2020 (c)', '((c)) Jan 5 2020',
    '(a(b)c) Jan 5 2020', '(unclosed Jan 5 2020', 'Jan 5 2020 (unclosed', ') Jan 5 2020', 'Jan 5 2020 )',
    'Jan 5 2020 10:00 (GMT)', 'Jan 5 2020 10:00 GMT (British Summer Time)', '(Jan 5 2020)', 'Jan(c)5(c)2020',
    '(c\u0000) Jan 5 2020', 'Jan 5 2020 \u0000 (', '\u0000Jan 5 2020', 'Jan 5\u00002020', '2020-01-15\u0000',
    '  2020-01-15', '2020-01-15  ', '\t2020-01-15', '2020-01-15\n', 'Jan  5   2020', 'Jan\t5\t2020',
    'Jan\n5\r\n2020', 'Jan\u000b5\u000c2020', 'Jan\u00a05\u00a02020', 'Jan\u16805\u20002020', 'Jan\u200a5\u20282020',
    'Jan\u20295\u202f2020', 'Jan\u205f5\u30002020', '\ufeffJan 5 2020', 'Jan\ufeff5 2020', 'Jan\u180e5 2020',
    'Jan\u200b5 2020', 'Jan\u00855 2020', '\u00a02020-01-15', '2020-01-15\u00a0', 'Jan,5,2020', 'Jan;5;2020',
    'Jan/5/2020', 'Jan_5_2020', 'Jan.5.2020', 'Jan-5-2020', 'Jan--5--2020', '5--1--2020', '1/5/2020/7',
    '1/5/2020 7', '1 5 2020', '1 5 2020 7', '2020 1 5', '2020 5 1', '31 12 2020', '12 31 2020', '2020 31 12',
    'Jan\ud83d\ude005 2020', '\ud800Jan 5 2020', 'Jan 5 2020\udc00', '\u0661/\u0662/2020', '\uff11/2/2020',
    'Jan 5 2020 10:00\u00a0GMT', 'Jan 5 2020 10:00\u3000+0100', '+Jan 5 2020', '-Jan 5 2020', 'Jan 5 2020 +',
    'Jan 5 2020 -', 'Jan 5 2020 -5', 'Jan 5 -2020', '-5 Jan 2020', '+1 Jan 2020', '.Jan 5 2020',
    ':Jan 5 2020', 'Jan 5 2020.', 'Jan 5 2020:', 'Jan 5 2020 10:00 .', 'Jan 5 2020 10:00 :', 'Jan 5. 2020',
    '5. Jan 2020', '5.1.2020', '5.1.2020 10:00', '2020.1.5', 'Jan 5th 2020', '5th Jan 2020', 'Jan 5 2020AD',
    '1', '12', '123', '1234', '12345', '123456', '-1', '+1', '-123456', '+123456', '-000001', '+0', '0', '00',
    '000', '0000', '00000', '1/1', '0/1', '1/0', '13/1', '12/31', '12/32', '1/1/1', '1/1/0', '1/1/99',
    '1/1/100', '1/1/-1', '1/1/999999999', '1/1/1000000000', '1/1/99999999999', '1/1/275760', '9/13/275760',
    '9/14/275760', '4/20/-271821', '1/1/400000', '1/1/400001', '1 Jan -400000', 'Jan 1 400000',
    '09/13/275760 00:00:00 GMT', '09/13/275760 00:00:00.001 GMT', '09/13/275760 01:00:00 GMT+0100',
    '09/13/275760 00:00', '09/12/275760 23:00', '04/20/-271821 00:00 GMT', '1/1/1970 00:00:00 GMT+999',
    'Jan 5 2020 10:00 GMT+99:99', 'Jan 5 2020 10:00 GMT+9999', 'Jan 5 2020 10:00 GMT+99999', 'Jan Feb 5 2020',
    '5 Jan Feb 2020', 'Jan 5 2020 Feb', 'Jan 5 6 2020', 'Jan 5 6 7 2020', '1/2/3/4', '1/2/3 4:5',
    '10:30 1/2/2020', '10:30 Jan 5', '10:30', '10:30 GMT', 'GMT', 'GMT 10:30', 'am', '10:30 am',
    '1/2/2020 am 10:30', '1/2/2020 10:30 pm pm', '1/2/2020 10:30 am GMT', '1/2/2020 10:30 GMT am',
    '2020-01-15T10:30:00.000+01:00 (GMT)', '2020-01-15T10:30:00 GMT', '2020-01-15 10:30:00 GMT',
    '2020-01-15 10:30:00.123+01:00', '2020-01-15 10:30:00.123 +01:00', '2020-01-15T10:30:00Z GMT']) {
    add(text);
}

// Two-digit and short years.
for (let year = 0; year <= 100; year += (year < 45 || year > 55 ? 5 : 1)) {
    add(`1/2/${year}`, `2 Jan ${year}`, `Jan 2 ${year}`, `${pad(year, 4)}-01-02`, `${pad(year, 4)}-01-02T00:00`);
}
add('1/2/49 10:00', '1/2/50 10:00', 'Jan 2 049', 'Jan 2 0049', 'Jan 2 00049', '1/2/049', '1/2/0049');

// Out-of-range fields in both readings.
for (const [month, day] of [[0, 1], [13, 1], [1, 0], [1, 31], [1, 32], [2, 29], [2, 30], [2, 31], [4, 31],
    [6, 31], [12, 31], [99, 1], [1, 99]]) {
    add(`${month}/${day}/2023`, `${months[Math.min(month, 12) - 1] ?? 'Jan'} ${day} 2023`,
        `2023-${pad(month)}-${pad(day)}`);
}
for (const [h, m, s, ms] of [[23, 59, 59, 999], [24, 0, 0, 0], [24, 0, 0, 1], [24, 1, 0, 0], [25, 0, 0, 0],
    [23, 60, 0, 0], [23, 59, 60, 0], [99, 0, 0, 0], [0, 99, 0, 0], [123, 4, 5, 6]]) {
    add(`Mar 1 2023 ${h}:${m}:${s}.${pad(ms, 3)}`, `3/1/2023 ${h}:${m}:${s}`, `3/1/2023 ${h}:${m}`,
        `Mar 1 2023 ${h}:${m}:${s}.${pad(ms, 3)} GMT`);
}

// The UK clock changes: find each one in the chosen years, then read local times around it.
const changesIn = (year) => {
    const changes = [];
    const end = Date.UTC(year + 1, 0, 1);
    for (let t = Date.UTC(year, 0, 1); t < end; t += 3600000) {
        if (new Date(t).getTimezoneOffset() !== new Date(t + 3600000).getTimezoneOffset()) {
            let low = t;
            let high = t + 3600000;
            while (high - low > 1000) {
                const mid = low + Math.floor((high - low) / 2000) * 1000;
                if (new Date(mid).getTimezoneOffset() === new Date(t).getTimezoneOffset()) {
                    low = mid;
                } else {
                    high = mid;
                }
            }
            changes.push(high);
        }
    }
    return changes;
};
const localForms = (y, mo, d, h, mi, s) => [
    `${y}-${pad(mo)}-${pad(d)}T${pad(h)}:${pad(mi)}:${pad(s)}`,
    `${d} ${months[mo - 1]} ${y} ${pad(h)}:${pad(mi)}:${pad(s)}`,
];
for (const year of [1847, 1916, 1917, 1940, 1941, 1944, 1945, 1947, 1968, 1969, 1970, 1971, 1972, 1980, 1995,
    1996, 1997, 2000, 2021, 2024, 2025, 2037, 2038, 2050, 2100, 2199, 2200]) {
    const changes = year === 2200 ? [Date.UTC(2200, 2, 30, 1), Date.UTC(2200, 9, 26, 1)] : changesIn(year);
    for (const change of changes) {
        for (const minutes of [-61, -1, 0, 1, 30, 59, 60, 61, 120]) {
            // Local clock readings near the change, on the clock that applied just before it.
            const before = new Date(change - 1000);
            const offset = -before.getTimezoneOffset() * 60000;
            const local = new Date(change + offset + minutes * 60000);
            add(...localForms(local.getUTCFullYear(), local.getUTCMonth() + 1, local.getUTCDate(),
                local.getUTCHours(), local.getUTCMinutes(), local.getUTCSeconds()));
        }
    }
}
add('12/1/1847 00:00', '12/1/1847 00:01', '12/1/1847 00:01:15', '11/30/1847 23:59:59', '1847-12-01T00:00',
    '1847-12-01T00:01:14', '1847-11-30T23:58:44', '1847-11-30T23:58:45', '1847-11-30T23:58:46', '1600-01-01T00:00',
    '1/1/1000', '1/1/100 00:00:00', '0001-01-01T00:00', '-000001-06-01T00:00', '-271821-04-20T00:00',
    '-271821-04-20T00:01:15', '-271821-04-19T23:59', '+275760-09-13T00:00', '+275760-09-12T23:00',
    '+275760-09-13T00:00:00.001', '+275760-09-22T23:59', '+275760-09-23T00:00:00.001', '-271821-04-10T00:00',
    '-271821-04-09T23:59:59');

// Random local times over the table's range and beyond, in the ISO and the older forms.
for (let i = 0; i < 200; i++) {
    const y = between(1800, 2260);
    const mo = between(1, 12);
    const d = between(1, 28);
    const h = between(0, 23);
    const mi = between(0, 59);
    const s = between(0, 59);
    add(pick(localForms(y, mo, d, h, mi, s)));
}

// Random token soup: each text is a few pieces from the vocabulary of the reader.
const vocabulary = ['1', '5', '12', '31', '49', '50', '99', '100', '2020', '0800', '123', '12345', '000000',
    '275760', ':', ':', '-', '-', '+', '.', '.', '/', ',', ' ', ' ', ' ', '\t', '\u00a0', '(x)', '(', ')', 'T',
    't', 'Z', 'z', 'GMT', 'UTC', 'UT', 'EST', 'PDT', 'am', 'pm', 'Jan', 'March', 'Sept', 'Tue', 'foo', 'X', '_',
    '\u00e9', '\u0000'];
for (let i = 0; i < 700; i++) {
    let text = '';
    const count = between(2, 9);
    for (let k = 0; k < count; k++) {
        text += pick(vocabulary);
    }
    add(text);
}
// Token soup that starts well: dates and times followed by a few random pieces.
const starts = ['2020-06-01', '2020-06-01T10:00', '6/1/2020', 'Jun 1 2020', '1 Jun 2020 10:00', '2020-06-01 10:00'];
for (let i = 0; i < 300; i++) {
    let text = pick(starts);
    const count = between(1, 4);
    for (let k = 0; k < count; k++) {
        text += pick(vocabulary);
    }
    add(text);
}

const escape = (text) => {
    let out = '';
    for (let i = 0; i < text.length; i++) {
        const unit = text.charCodeAt(i);
        if (unit === 0x5c) {
            out += '\\\\';
        } else if (unit >= 0x20 && unit <= 0x7e) {
            out += text[i];
        } else {
            out += '\\u' + unit.toString(16).padStart(4, '0');
        }
    }
    return out;
};

const seen = new Set();
const lines = ['# text\tDate.parse in Europe/London, from scripts/generate-date-parse-reference.mjs; do not edit.',
    `# ${process.version}`];
for (const text of inputs) {
    if (seen.has(text)) {
        continue;
    }
    seen.add(text);
    const value = Date.parse(text);
    lines.push(`${escape(text)}\t${Number.isNaN(value) ? 'NaN' : String(value)}`);
}
process.stdout.write(lines.join('\n') + '\n');
