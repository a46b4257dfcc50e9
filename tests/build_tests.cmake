# The build's own plumbing, read as it is: each package list of
# scripts/deps/ holds to its purpose, and make help names every target.
add_test(NAME Deps.EveryListHoldsToItsPurpose COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/deps_test.sh ${PROJECT_SOURCE_DIR})
add_test(NAME Make.HelpNamesEveryTarget COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/make_help_test.sh ${PROJECT_SOURCE_DIR})
