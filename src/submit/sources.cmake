set(VANTOREL_SUBMIT_SOURCES
  src/submit/json_escape.cpp
)
