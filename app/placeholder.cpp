// Keeps svcalib_core non-empty until the window sources exist.
void svcalibPlaceholder() {}
