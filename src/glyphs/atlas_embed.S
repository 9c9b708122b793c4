/* The 5.7 MB glyph atlas and the glyphs' metrics table, pulled in whole by the assembler
   instead of compiled as hex. */
#if defined(_WIN32)
  .section .rdata,"dr"
  .globl glyph_atlas
#else
  .section .rodata
  .globl glyph_atlas
  .hidden glyph_atlas
  .type glyph_atlas, @object
#endif
  .balign 64
glyph_atlas:
  .incbin VL_ATLAS_PATH
  /* Padding past the last texel, part of the object: the CPU renderer's eight lanes fetch each
     texel with a 32-bit load, which brings the three bytes after it too (kAtlasPadding in
     glyph_set.h). */
  .zero 3
glyph_atlas_end:
#if !defined(_WIN32)
  .size glyph_atlas, glyph_atlas_end - glyph_atlas
#endif

#if defined(_WIN32)
  .globl glyph_metrics_data
  .globl glyph_metrics_bytes
#else
  .globl glyph_metrics_data
  .hidden glyph_metrics_data
  .type glyph_metrics_data, @object
  .globl glyph_metrics_bytes
  .hidden glyph_metrics_bytes
  .type glyph_metrics_bytes, @object
#endif
  .balign 64
glyph_metrics_data:
  .incbin VL_METRICS_PATH
glyph_metrics_end:
  .balign 8
glyph_metrics_bytes:
  .quad glyph_metrics_end - glyph_metrics_data
#if !defined(_WIN32)
  .size glyph_metrics_data, glyph_metrics_end - glyph_metrics_data
  .size glyph_metrics_bytes, 8
  .section .note.GNU-stack,"",@progbits
#endif
