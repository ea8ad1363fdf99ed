target_link_libraries(tbvtool PRIVATE tbv_models Qt6::Network Qt6::Gui)
