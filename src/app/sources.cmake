set(VANTOREL_APP_SOURCES
  src/app/config.cpp
  src/app/sizing.cpp
)
