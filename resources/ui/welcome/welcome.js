// The welcome page: quick start buttons, the recent projects and the quick
// help, talking to the program through the channel object "external".
"use strict";

function buildRecent(host, files) {
  var table = document.getElementById("RecentProjects");
  while (table.rows.length > 0) table.deleteRow(0);
  files.forEach(function (file) {
    var slash = file.lastIndexOf("/");
    var row = table.insertRow(-1);
    var name = row.insertCell(-1);
    name.className = "name";
    var link = document.createElement("a");
    link.textContent = file.substring(slash + 1);
    link.addEventListener("click", function () { host.ShowPropertiesPanel(true, file); });
    link.addEventListener("dblclick", function () { host.LoadProject(file); });
    name.appendChild(link);
    var launch = document.createElement("img");
    launch.className = "launch";
    launch.src = "launch.gif";
    launch.title = "Click to load";
    launch.addEventListener("click", function () { host.LoadProject(file); });
    name.appendChild(launch);
    var folder = row.insertCell(-1);
    folder.textContent = slash > 0 ? file.substring(0, slash) : "";
  });
  document.body.setAttribute("data-ready", "1");
}

window.addEventListener("load", function () {
  new QWebChannel(qt.webChannelTransport, function (channel) {
    var host = channel.objects.external;
    try { window.external = host; } catch (e) { /* read-only in some engines */ }
    var buttons = { NewBlank: "NewBlankProject", NewWizard: "NewWizardProject",
                    NewTemplate: "NewTemplateProject", Open: "OpenProject" };
    Object.keys(buttons).forEach(function (id) {
      document.getElementById(id).addEventListener("click", function () { host[buttons[id]](); });
    });
    document.getElementById("QuickHelpFrame").src = host.QuickHelp;
    host.RecentFiles(function (files) { buildRecent(host, files); });
  });
});
