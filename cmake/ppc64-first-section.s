# Linked first on 64-bit PowerPC: GNU ld names its call stubs by the number of the first input
# section of .text and lays them out in the order of those names. Without this section that is
# a library's, whose number the debug sections read before it shift, so the stubs and every call
# through them moved with -g. Kept by the R flag through --gc-sections.
	.section .text.unlikely.corvasil_first,"axR",@progbits
	nop
	.section .note.GNU-stack,"",@progbits
