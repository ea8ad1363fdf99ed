# view opens a message viewer window: it brings the message views (and the browser engine).
target_link_libraries(tbvtool-web PRIVATE tbv_views_message tbv_web tbv_app)
# After the message views on the link line, which call into the mail library too.
tbv_link_cclient(tbvtool-web)
