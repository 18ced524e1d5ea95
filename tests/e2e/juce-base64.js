// Decodes juce::MemoryBlock::toBase64Encoding text: "<size>.<digits>", where
// each character carries six bits, least significant first, from JUCE's own
// alphabet.
'use strict';
const ALPHABET = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+';

function decode(text) {
  const dot = text.indexOf('.');
  if (dot <= 0) throw new Error('not JUCE base64');
  const size = parseInt(text.slice(0, dot), 10);
  const out = Buffer.alloc(size);
  let bit = 0;
  for (const ch of text.slice(dot + 1)) {
    const digit = ALPHABET.indexOf(ch);
    if (digit < 0) throw new Error('bad JUCE base64 character ' + ch);
    for (let i = 0; i < 6 && bit < size * 8; i++, bit++) {
      if (digit & (1 << i)) out[bit >> 3] |= 1 << (bit & 7);
    }
  }
  return out;
}

// The inverse: what toBase64Encoding writes for these bytes.
function encode(bytes) {
  const chars = Math.floor((bytes.length * 8 + 5) / 6);
  let text = bytes.length + '.';
  for (let c = 0; c < chars; c++) {
    let digit = 0;
    for (let i = 0; i < 6; i++) {
      const bit = c * 6 + i;
      if (bit < bytes.length * 8 && (bytes[bit >> 3] >> (bit & 7)) & 1) digit |= 1 << i;
    }
    text += ALPHABET[digit];
  }
  return text;
}

module.exports = { decode, encode };
