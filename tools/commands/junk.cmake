target_sources(tbvtool PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/JunkText.cpp)
target_link_libraries(tbvtool PRIVATE tbv_bayesian)
