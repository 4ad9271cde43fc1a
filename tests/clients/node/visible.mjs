// A line as it can be read in an expected file: control characters as ^X,
// bytes that are not UTF-8 as \xNN, everything else as it is.
export function visible(bytes) {
  const text = new TextDecoder('utf-8', { fatal: false }).decode(bytes);
  if (!text.includes('\uFFFD')) return escapeControls(text);
  // Ill-formed bytes: decode piece by piece to name the bytes themselves.
  let out = '';
  let i = 0;
  while (i < bytes.length) {
    let taken = 0;
    for (let n = 1; n <= 4 && i + n <= bytes.length; ++n) {
      try {
        out += escapeControls(new TextDecoder('utf-8', { fatal: true }).decode(bytes.subarray(i, i + n)));
        taken = n;
        break;
      } catch { /* not a whole character yet */ }
    }
    if (taken === 0) {
      out += '\\x' + bytes[i].toString(16).toUpperCase().padStart(2, '0');
      taken = 1;
    }
    i += taken;
  }
  return out;
}

function escapeControls(text) {
  return text.replace(/[\x00-\x1f\x7f]/g, (c) => '^' + String.fromCharCode(c.charCodeAt(0) ^ 64));
}

// The lines of a file as byte arrays, without their LF; a last line without an
// LF is kept and marked.
export function lines(buffer) {
  const out = [];
  let start = 0;
  for (let i = 0; i < buffer.length; ++i) {
    if (buffer[i] === 0x0a) {
      out.push(buffer.subarray(start, i));
      start = i + 1;
    }
  }
  if (start < buffer.length) out.push(buffer.subarray(start));
  return out;
}
