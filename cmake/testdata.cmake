# QV_TESTDATA_DIR: external test data lives beside the repository in the shared folder; a copy inside the
# repository takes precedence when there is one.
if(EXISTS ${PROJECT_SOURCE_DIR}/tests/data/urltestdata.json)
    set(QV_TESTDATA_DIR ${PROJECT_SOURCE_DIR}/tests/data)
else()
    get_filename_component(QV_TESTDATA_DIR ${PROJECT_SOURCE_DIR}/../shared/testdata ABSOLUTE)
endif()
