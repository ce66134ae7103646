// The virtual-pipeline part of the configuration generator: from the pipelines described in
// acp3_virtual_pipelines.h it fills the image's "VirtualPipelines" map and writes the binding of
// the inspection commands (a header and a source of inspect/).
#pragma once

#include "platform/ncp/ncp_cfgmap.h"

#include <string>

namespace vp_gen {

// Adds every pipeline's keys below ACP3.VirtualPipelines; false (with a line on stderr) when a
// key cannot be added.
bool addPipelines(ncp_map_t* map);
// The binding: getters, codecs and the tables that list them.
std::string bindingHeader();
std::string bindingSource();

} // namespace vp_gen
