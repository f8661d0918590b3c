# The readers of --import: each text reader and the xlsx reader, over any bytes.
pelorin_add_fuzzer(symbol_table_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/symbol_table_fuzzer.cpp LIBS pelorin_import_text)
pelorin_add_fuzzer(tag_table_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_table_fuzzer.cpp LIBS pelorin_import_text)
pelorin_add_fuzzer(block_source_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/block_source_fuzzer.cpp LIBS pelorin_import_blocks)
pelorin_add_fuzzer(xlsx_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xlsx_fuzzer.cpp LIBS pelorin_import_xlsx pelorin_import_text)
