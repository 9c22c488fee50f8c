// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocols/modules.h"

#include "link/session.h"

namespace kestrum {

extern const ModuleEntry kFlytecModule;
extern const ModuleEntry kFlytecLogbookModule;
extern const ModuleEntry kMtkModule;
extern const ModuleEntry kMagellanModule;
extern const ModuleEntry kGarminModule;
extern const ModuleEntry kXcTrainerModule;
extern const ModuleEntry kXcTrainerMxpModule;
extern const ModuleEntry kSyrideModule;
extern const ModuleEntry kAscentModule;
extern const ModuleEntry kFlymasterModule;
extern const ModuleEntry kIqBasicModule;
extern const ModuleEntry kMlrModule;
extern const ModuleEntry kGarminUsbModule;
extern const ModuleEntry kDsxModule;
extern const ModuleEntry kDigiflyAirModule;
extern const ModuleEntry kLogItModule;
extern const ModuleEntry kGraviterModule;

// Add one line per module: `extern const ModuleEntry kFlytecModule;` above
// and `&kFlytecModule,` below.
void register_protocol_modules() {
    static const ModuleEntry* const kModules[] = {
        &kFlytecModule,
        &kFlytecLogbookModule,
        &kMtkModule,
        &kMagellanModule,
        &kGarminModule,
        &kXcTrainerModule,
        &kXcTrainerMxpModule,
        &kSyrideModule,
        &kAscentModule,
        &kFlymasterModule,
        &kIqBasicModule,
        &kMlrModule,
        &kGarminUsbModule,
        &kDsxModule,
        &kDigiflyAirModule,
        &kLogItModule,
        &kGraviterModule,
    };
    for (const ModuleEntry* m : kModules)
        if (m) register_module(*m);
}

}  // namespace kestrum
