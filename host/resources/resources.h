// Everything of the resource loader: the .res reader, the template parsers and the program's
// module with its lookups.
#pragma once

#include "host/resources/module.h"
#include "host/resources/res_file.h"
#include "host/resources/resource_module.h"
#include "host/resources/templates.h"
