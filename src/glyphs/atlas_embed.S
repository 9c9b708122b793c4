/* The 5.7 MB glyph atlas, pulled in whole by the assembler instead of compiled as hex. */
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
glyph_atlas_end:
#if !defined(_WIN32)
  .size glyph_atlas, glyph_atlas_end - glyph_atlas
  .section .note.GNU-stack,"",@progbits
#endif
