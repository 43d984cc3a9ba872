// The MP3 encoder's per-frame allocations, taken out at build time.
//
// The encoder (lamejs, a JavaScript port of a C encoder) makes fresh arrays for every 24 ms frame:
// the psychoacoustic ratios of the frame (eight objects of 28 typed arrays each), the analysis's
// spectra and energies, the transform's scratch, the quantisation's work arrays and trial granules
// (the outer loop's and the Huffman division's, 5 KB each), and a copy of every array of a
// granule's side information each time it keeps a better quantisation. Two recorders allocate
// about 10 MB/s that way. Their
// workers' garbage collections hand the memory back to the engine's allocator at once, whose
// scavenger then returns it to the system while it holds the allocator's process-wide lock; on a
// busy machine the page's main thread spins on that lock for most of a meeting.
//
// The C encoder keeps these in place (locals that are filled before every use, a granule's copy is
// a struct assignment), so doing the same gives the same bytes; the scratch arrays that are reused
// are zeroed first, as fresh ones are, and a reused trial granule is always assigned whole before
// it is read. Each edit must match its text exactly once: a new version of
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
    what: "the analysis's spectra, energies and masking, zeroed and reused",
    from: `  this.L3psycho_anal_ns = function(v, h, x, y, k, c, C, G, F, e0) {
    var $ = v.internal_flags, a0 = m1([2, r0.BLKSIZE]), m0 = m1([2, 3, r0.BLKSIZE_s]), N0 = g0(r0.CBANDS + 1), n0 = g0(r0.CBANDS + 1), L0 = g0(r0.CBANDS + 2), j = L1(2), x0 = L1(2), k0, _0, B0, l0, p0, P0, c0, O0, X0 = m1([2, 576]), Z0, v1 = L1(r0.CBANDS + 2), z0 = L1(r0.CBANDS + 2);`,
    to: `  var psyFrameScratch = null, psyChannelScratch = null;
  function zeroedScratch(arrays) {
    arrays.forEach(function zero(a) { Array.isArray(a) ? a.forEach(zero) : a.fill(0); });
    return arrays;
  }
  this.L3psycho_anal_ns = function(v, h, x, y, k, c, C, G, F, e0) {
    var psyFrame = psyFrameScratch ? zeroedScratch(psyFrameScratch) : psyFrameScratch = [m1([2, r0.BLKSIZE]), m1([2, 3, r0.BLKSIZE_s]), g0(r0.CBANDS + 1), g0(r0.CBANDS + 1), g0(r0.CBANDS + 2), L1(2), L1(2), m1([2, 576]), L1(r0.CBANDS + 2), L1(r0.CBANDS + 2)];
    var $ = v.internal_flags, a0 = psyFrame[0], m0 = psyFrame[1], N0 = psyFrame[2], n0 = psyFrame[3], L0 = psyFrame[4], j = psyFrame[5], x0 = psyFrame[6], k0, _0, B0, l0, p0, P0, c0, O0, X0 = psyFrame[7], Z0, v1 = psyFrame[8], z0 = psyFrame[9];`,
  },
  {
    what: "the analysis's per-channel energies and spectra, zeroed and reused",
    from: "var c1, S1, r1 = g0(12), x1 = [0, 0, 0, 0], O1 = g0(12), le = 1, Ce, Fe = g0(r0.CBANDS), ke = g0(r0.CBANDS), U0 = [0, 0, 0, 0], Xe = g0(r0.HBLKSIZE), Ye = m1([3, r0.HBLKSIZE_s]);",
    to: `var psyChannel = psyChannelScratch ? zeroedScratch(psyChannelScratch) : psyChannelScratch = [g0(12), g0(12), g0(r0.CBANDS), g0(r0.CBANDS), g0(r0.HBLKSIZE), m1([3, r0.HBLKSIZE_s])];
      var c1, S1, r1 = psyChannel[0], x1 = [0, 0, 0, 0], O1 = psyChannel[1], le = 1, Ce, Fe = psyChannel[2], ke = psyChannel[3], U0 = [0, 0, 0, 0], Xe = psyChannel[4], Ye = psyChannel[5];`,
  },
  {
    what: "the quantisation's masking thresholds, powers and bit targets, zeroed and reused",
    from: `  var Z = w;
  this.quantize = Z, this.iteration_loop = function(X, z, u0, W) {
    var Q = X.internal_flags, D = ge(w2.SFBMAX), g = ge(576), f0 = T2(2), A = 0,`,
    to: `  var Z = w, loopScratch = null;
  this.quantize = Z, this.iteration_loop = function(X, z, u0, W) {
    loopScratch ? loopScratch.forEach(function(a) { a.fill(0); }) : loopScratch = [ge(w2.SFBMAX), ge(576), T2(2)];
    var Q = X.internal_flags, D = loopScratch[0], g = loopScratch[1], f0 = loopScratch[2], A = 0,`,
  },
  {
    what: "the outer loop's trial granule, saved powers, distortions and noise cache, reset and reused",
    from: `  this.outer_loop = function(R, o, u, d, e, l) {
    var M = R.internal_flags, p = new la(), H = K1(576), B = K1(va.SFBMAX), I = new we(), v0, b = new G2(),`,
    to: `  var outerScratch = null;
  this.outer_loop = function(R, o, u, d, e, l) {
    outerScratch ? (outerScratch.H.fill(0), outerScratch.B.fill(0), outerScratch.b.global_gain = 0, outerScratch.b.sfb_count1 = 0, outerScratch.b.step.fill(0), outerScratch.b.noise.fill(0), outerScratch.b.noise_log.fill(0)) : outerScratch = { p: new la(), H: K1(576), B: K1(va.SFBMAX), b: new G2() };
    var M = R.internal_flags, p = outerScratch.p, H = outerScratch.H, B = outerScratch.B, I = new we(), v0, b = outerScratch.b,`,
  },
  {
    what: "the noise cache's fields, as the outer loop's reset knows them (checked, not changed)",
    from: `function Y2() {
  this.global_gain = 0, this.sfb_count1 = 0, this.step = X2(39), this.noise = na(39), this.noise_log = na(39);
}`,
    to: `function Y2() {
  this.global_gain = 0, this.sfb_count1 = 0, this.step = X2(39), this.noise = na(39), this.noise_log = na(39);
}`,
  },
  {
    what: "the Huffman division's trial granule and region tables, zeroed and reused",
    from: `    this.best_huffman_divide = function(E, i) {
      var s = new D(), r = i.l3_enc, n = z(7 + 15 + 1), f = z(7 + 15 + 1), Y = z(7 + 15 + 1), J = z(7 + 15 + 1);`,
    to: `    var huffmanScratch = null;
    this.best_huffman_divide = function(E, i) {
      huffmanScratch ? huffmanScratch.tables.forEach(function(a) { a.fill(0); }) : huffmanScratch = { s: new D(), tables: [z(7 + 15 + 1), z(7 + 15 + 1), z(7 + 15 + 1), z(7 + 15 + 1)] };
      var s = huffmanScratch.s, r = i.l3_enc, n = huffmanScratch.tables[0], f = huffmanScratch.tables[1], Y = huffmanScratch.tables[2], J = huffmanScratch.tables[3];`,
  },
  {
    what: "the scale factor partitions' maxima, reused (zeroed by the function itself)",
    from: `    this.scale_bitcount_lsf = function(E, i) {
      var s, r, n, f, Y, J, T, q, i0 = z(4), h0 = i.scalefac;`,
    to: `    var lsfMaxima = null;
    this.scale_bitcount_lsf = function(E, i) {
      var s, r, n, f, Y, J, T, q, i0 = lsfMaxima || (lsfMaxima = z(4)), h0 = i.scalefac;`,
  },
  {
    what: "the quantisation noise's pair of steps, made once per encoder (both set before each use)",
    from: `    this.calc_noise_core = function(S, L, V, N) {`,
    to: `    var noiseSteps = W(2);
    this.calc_noise_core = function(S, L, V, N) {`,
  },
  {
    what: "the quantisation noise's pair of steps, reused",
    from: "var r = W(2);",
    to: "var r = noiseSteps;",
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

/**
 * For a test run's `server.deps.inline`: the encoder's package is then bundled with the tests rather
 * than loaded as it is, so they run it edited.
 */
export const LAMEJS_PACKAGE = /@breezystack[\\/]lamejs/;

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
