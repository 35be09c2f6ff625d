-- shown once when a new game starts
function intro()
  show_text("Welcome to town.")
  play_music("Music/Theme.mpd")
  wait(2.5)
  fade_in()
end
