# Vector kinds the runner implements, one per line; each names its file
# <kind>.json in the shared vector folder.
set(TV_VECTOR_KINDS
  deserialization
  hpke-rfc9180-a1
  crypto-basics
  messages
  message-protection
  welcome
  tree-math
  key-schedule
  psk_secret
  secret-tree
  transcript-hashes
  tree-validation
  tree-operations
  treekem
  passive-client-welcome
  passive-client-handling-commit
)
