# The answer parsing of the Quabrel S7 library: TPKT and COTP framing, connection confirm,
# S7 setup, read var answers of one item or several, read clock and status list answers, the
# address text, and the matching of answers to a list's requests in flight. The parsing sources are compiled into the target so that libFuzzer sees their
# coverage.
set(QUABREL_SRC ${PROJECT_SOURCE_DIR}/s7/src)
pelorin_add_fuzzer(s7_answer_fuzzer
  SOURCES ${PROJECT_SOURCE_DIR}/s7/fuzz/answer_fuzzer.cpp
          ${QUABREL_SRC}/address.cpp
          ${QUABREL_SRC}/errors.cpp
          ${QUABREL_SRC}/iso.cpp
          ${QUABREL_SRC}/list.cpp
          ${QUABREL_SRC}/s7pdu.cpp
  LIBS quabrel_api)
target_include_directories(s7_answer_fuzzer PRIVATE ${QUABREL_SRC})
