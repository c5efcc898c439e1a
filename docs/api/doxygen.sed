# The headers' comments are plain // lines written to be read as they stand. For Doxygen, a
# comment block before a declaration becomes its documentation and a comment after a member on
# its line documents that member; the text is taken verbatim (no commands, no markup).
s|^\([[:space:]]*\)//[[:space:]]\{0,1\}\(.*\)$|\1/// \2|
s|\([;,{]\)[[:space:]]*//[[:space:]]\{0,1\}\(.*\)$|\1 ///< \2|
