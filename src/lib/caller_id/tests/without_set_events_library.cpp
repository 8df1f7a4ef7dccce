// A library named cid.dll that lacks SetEvents: the start must refuse it and leave it unloaded.
extern "C" __attribute__((visibility("default"))) int SetEventz() { return 0; }
