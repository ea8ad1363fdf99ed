target_link_libraries(tbvtool PRIVATE tbv_models)
target_link_libraries(tbvtool PRIVATE tbv_app)
