// A library that no installed program can find: the stand-in window below
// needs it, so that loading that window fails.
extern "C" int qm_absent_library_function() { return 0; }
