// The MP3 encoder's per-frame allocations, taken out at build time.
//
// The encoder (lamejs, a JavaScript port of a C encoder) makes fresh arrays for every 24 ms frame:
// the psychoacoustic ratios of the frame (eight objects of 28 typed arrays each), the analysis's
// spectra, the transform's scratch, and a copy of every array of a granule's side information each
// time it keeps a better quantisation. Two recorders allocate about 8 MB/s that way. Their
// workers' garbage collections hand the memory back to the engine's allocator at once, whose
// scavenger then returns it to the system while it holds the allocator's process-wide lock; on a
// busy machine the page's main thread spins on that lock for most of a meeting.
//
// The C encoder keeps these in place (locals that are filled before every use, a granule's copy is
// a struct assignment), so doing the same gives the same bytes; the scratch arrays that are reused
// are zeroed first, as fresh ones are. Each edit must match its text exactly once: a new version of
// the package fails the build here instead of silently encoding with the allocations back.
import type { Plugin } from "vite";

interface Edit {
  what: string;
  from: string;
  to: string;
}

const EDITS: Edit[] = [
  {
    what: "the frame's psychoacoustic ratios, made once per encoder",
    from: `    this.lame_encode_mp3_frame = function(l, M, p, H, B, I) {
      var v0, b = z([2, 2]);
      b[0][0] = new A(), b[0][1] = new A(), b[1][0] = new A(), b[1][1] = new A();
      var a = z([2, 2]);
      a[0][0] = new A(), a[0][1] = new A(), a[1][0] = new A(), a[1][1] = new A();
`,
    to: `    var frameRatios = null;
    this.lame_encode_mp3_frame = function(l, M, p, H, B, I) {
      frameRatios || (frameRatios = [0, 1].map(function() {
        var r = z([2, 2]);
        return r[0][0] = new A(), r[0][1] = new A(), r[1][0] = new A(), r[1][1] = new A(), r;
      }));
      var v0, b = frameRatios[0], a = frameRatios[1];
`,
  },
  {
    what: "the analysis's spectra, zeroed and reused",
    from: `  this.L3psycho_anal_ns = function(v, h, x, y, k, c, C, G, F, e0) {
    var $ = v.internal_flags, a0 = m1([2, r0.BLKSIZE]), m0 = m1([2, 3, r0.BLKSIZE_s]),`,
    to: `  var psyScratch = null;
  this.L3psycho_anal_ns = function(v, h, x, y, k, c, C, G, F, e0) {
    psyScratch ? psyScratch.forEach(function zero(a) { Array.isArray(a) ? a.forEach(zero) : a.fill(0); }) : psyScratch = [m1([2, r0.BLKSIZE]), m1([2, 3, r0.BLKSIZE_s]), m1([2, 576])];
    var $ = v.internal_flags, a0 = psyScratch[0], m0 = psyScratch[1],`,
  },
  {
    what: "the analysis's filtered signal, zeroed and reused",
    from: "O0, X0 = m1([2, 576]), Z0, v1",
    to: "O0, X0 = psyScratch[2], Z0, v1",
  },
  {
    what: "the transform's scratch, made once per encoder",
    from: `    this.mdct_sub48 = function(u, d, e) {`,
    to: `    var mdctScratch = u0(18);
    this.mdct_sub48 = function(u, d, e) {`,
  },
  {
    what: "the transform's scratch, zeroed and reused",
    from: "for (var i = u0(18), L = -f0 / 4; L < 0; L++) {",
    to: "for (var i = mdctScratch.fill(0), L = -f0 / 4; L < 0; L++) {",
  },
  {
    what: "a granule's side information copied into its own arrays",
    from: "w.xr = X(z.xr), w.l3_enc = Z(z.l3_enc), w.scalefac = Z(z.scalefac),",
    to: "w.xr.set(z.xr), w.l3_enc.set(z.l3_enc), w.scalefac.set(z.scalefac),",
  },
  {
    what: "a granule's table selection and sub-block gains copied in place",
    from: "w.table_select = Z(z.table_select), w.subblock_gain = Z(z.subblock_gain),",
    to: "w.table_select.set(z.table_select), w.subblock_gain.set(z.subblock_gain),",
  },
  {
    what: "a granule's band widths, windows and lengths copied in place",
    from: "w.width = Z(z.width), w.window = Z(z.window),",
    to: "w.width.set(z.width), w.window.set(z.window),",
  },
  {
    what: "a granule's scale factor lengths copied in place",
    from: "w.slen = Z(z.slen),",
    to: "w.slen.set(z.slen),",
  },
];

/** The encoder's module text with the edits made; throws when one does not match exactly once. */
export function editLamejs(code: string): string {
  return EDITS.reduce((text, { what, from, to }) => {
    const at = text.indexOf(from);
    if (at < 0 || text.indexOf(from, at + 1) >= 0) {
      throw new Error(`lamejs: the edit for ${what} does not match this version of the package exactly once`);
    }
    return text.slice(0, at) + to + text.slice(at + from.length);
  }, code);
}

const ENCODER_MODULE = /[\\/]@breezystack[\\/]lamejs[\\/]dist[\\/]lamejs\.js$/;

/** Makes the edits wherever the encoder's module is bundled or loaded. */
export function lamejsInPlace(): Plugin {
  return {
    name: "lamejs-in-place",
    enforce: "pre",
    transform(code, id) {
      return ENCODER_MODULE.test(id.split("?")[0]) ? { code: editLamejs(code), map: null } : undefined;
    },
  };
}
