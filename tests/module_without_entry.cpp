// A module that loads but exports none of the entries its loader looks for:
// put in the place of the plug-in's editor module or of the bus library's
// logger module.
extern "C" __attribute__((visibility("default"))) int KvNoEntryHere() {
    return 0;
}
