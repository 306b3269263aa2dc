set(VANTOREL_SUBMIT_SOURCES
  src/submit/dialogue.cpp
  src/submit/http_client.cpp
  src/submit/integrity.cpp
  src/submit/payloads.cpp
  src/submit/results_url.cpp
  src/submit/sha256.cpp
)
