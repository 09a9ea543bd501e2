// A power function that accepts every change and makes none, preloaded into the daemon by the
// crash test (LD_PRELOAD). The daemon finds IOPMSetSystemPowerSetting by name, so it finds this
// one first; the setting then does not read back as asked and every change goes through pmset,
// the slow path the test wants to kill the daemon in. Reading the setting stays real.
extern "C" __attribute__((visibility("default"))) int IOPMSetSystemPowerSetting(const char*,
                                                                                const void*) {
  return 0;
}
