// Embeds the daemon's information property list in the executable, in the ELF section
// .info_plist: the Linux form of a property list embedded in a Mach-O executable. Nothing in the
// daemon reads it; tools and the system read it out of the file.
#ifndef VT_INFO_PLIST_PATH
#error "VT_INFO_PLIST_PATH must name the property list to embed"
#endif

asm(".pushsection .info_plist,\"a\",@progbits\n"
    ".incbin \"" VT_INFO_PLIST_PATH
    "\"\n"
    ".popsection\n");
