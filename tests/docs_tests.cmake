# The documents' relative links and pictures, and the make targets they
# name, checked against the source tree and the Makefile as they are.
add_test(NAME Docs.LinksAndMakeTargetsHold COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/docs_test.sh ${PROJECT_SOURCE_DIR})
