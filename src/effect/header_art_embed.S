/* The header control's artwork (data/header_art), pulled in whole by the assembler. */
#if defined(_WIN32)
  .section .rdata,"dr"
#else
  .section .rodata
  .hidden vl_header_art_1x
  .hidden vl_header_art_1x_end
  .hidden vl_header_art_2x
  .hidden vl_header_art_2x_end
  .type vl_header_art_1x, @object
  .type vl_header_art_2x, @object
#endif
  .globl vl_header_art_1x
  .globl vl_header_art_1x_end
  .globl vl_header_art_2x
  .globl vl_header_art_2x_end

  .balign 16
vl_header_art_1x:
  .incbin VL_HEADER_ART_1X_PATH
vl_header_art_1x_end:

  .balign 16
vl_header_art_2x:
  .incbin VL_HEADER_ART_2X_PATH
vl_header_art_2x_end:

#if !defined(_WIN32)
  .size vl_header_art_1x, vl_header_art_1x_end - vl_header_art_1x
  .size vl_header_art_2x, vl_header_art_2x_end - vl_header_art_2x
  .section .note.GNU-stack,"",@progbits
#endif
