#pragma once

namespace sheetlens {

// In builds with AddressSanitizer, keeps the GL driver that the current context loaded in memory for the
// rest of the process. Mesa unloads its driver when the last display goes, and LeakSanitizer then meets
// the driver's own allocations with no module to name them by, so it reports them as ours. Elsewhere
// this does nothing. Call it once a context is current.
void KeepGlDriverLoadedUnderSanitizers();

}  // namespace sheetlens
