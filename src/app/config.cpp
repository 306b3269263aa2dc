#include "app/config.hpp"

namespace vantorel {}  // namespace vantorel
