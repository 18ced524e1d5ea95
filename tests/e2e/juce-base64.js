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

module.exports = { decode };
