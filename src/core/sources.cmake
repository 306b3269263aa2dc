set(VANTOREL_CORE_SOURCES
  src/core/json_escape.cpp
  src/core/measurement_conditions.cpp
  src/core/number_text.cpp
  src/core/run_config.cpp
  src/core/utf8.cpp
)
