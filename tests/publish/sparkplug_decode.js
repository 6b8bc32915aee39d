// Decodes Sparkplug B payloads with the public sparkplug-payload library (a codec written apart
// from ours) and prints each as one line of JSON, so a test can set it beside our own reading.
// node sparkplug_decode.js FOLDER: every FOLDER/*.pb in name order.
'use strict';
const fs = require('fs');
const path = require('path');
const sparkplug = require('sparkplug-payload').get('spBv1.0');

// Longs (64-bit fields) as decimal text: JSON numbers would lose bits past 2^53.
function plain(value) {
  if (value === null || value === undefined) return null;
  if (typeof value === 'object' && typeof value.toString === 'function' && 'low' in value)
    return value.toString();
  return value;
}

const folder = process.argv[2];
for (const name of fs.readdirSync(folder).filter((n) => n.endsWith('.pb')).sort()) {
  const payload = sparkplug.decodePayload(fs.readFileSync(path.join(folder, name)));
  const out = {file: name, timestamp: plain(payload.timestamp), seq: plain(payload.seq), metrics: []};
  for (const metric of payload.metrics || []) {
    const units = metric.properties && metric.properties.engUnit;
    out.metrics.push({
      name: metric.name,
      type: metric.type,
      timestamp: plain(metric.timestamp),
      value: plain(metric.value),
      historical: metric.isHistorical === true,
      unit: units ? units.value : null,
    });
  }
  process.stdout.write(JSON.stringify(out) + '\n');
}
